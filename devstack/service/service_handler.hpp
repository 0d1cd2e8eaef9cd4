#pragma once
// The stand-in web service as one HTTP handler: the agent's and the app's
// endpoints, the link page, and the admin interface under /dev/.

#include "net/http_server.hpp"
#include "relay/relay.hpp"
#include "service/service_state.hpp"

#include <map>
#include <memory>
#include <string>

namespace lumenrift::devstack {

// `relays_by_region` are the relays the /dev/relays/ routes act on.
HttpHandler make_service_handler(std::shared_ptr<ServiceState> state,
                                 std::map<std::string, std::shared_ptr<Relay>> relays_by_region);

}  // namespace lumenrift::devstack

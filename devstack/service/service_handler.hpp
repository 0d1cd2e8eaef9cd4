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

// A relay endpoint of a devstack that runs only its relays: it also answers
// the admin interface's /dev/relays/ routes for `relays_by_region`, since no
// service in this process can.
HttpHandler with_relay_admin(HttpHandler relay_endpoint, std::map<std::string, std::shared_ptr<Relay>> relays_by_region);

}  // namespace lumenrift::devstack

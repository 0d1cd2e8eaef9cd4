#pragma once
// The service's endpoints, in groups; make_service_handler puts them together.

#include "relay/relay.hpp"
#include "service/route.hpp"
#include "service/service_state.hpp"

#include <map>
#include <memory>
#include <string>

namespace lumenrift::devstack {

using RelaysByRegion = std::map<std::string, std::shared_ptr<Relay>>;

// /api/agent/claim/start and /api/agent/claim/poll
void add_link_routes(Routes& routes, std::shared_ptr<ServiceState> state);
// /api/agent/sync and /api/agent/report
void add_agent_routes(Routes& routes, std::shared_ptr<ServiceState> state);
// /api/auth/discord/start and /api/app/…
void add_app_routes(Routes& routes, std::shared_ptr<ServiceState> state);
// /dev/links/…, /dev/agents/…
void add_admin_agent_routes(Routes& routes, std::shared_ptr<ServiceState> state);
// /dev/sessions/…, /dev/grace, /dev/sign-in
void add_admin_account_routes(Routes& routes, std::shared_ptr<ServiceState> state);
// /dev/relays/…
void add_admin_relay_routes(Routes& routes, RelaysByRegion relays);

}  // namespace lumenrift::devstack

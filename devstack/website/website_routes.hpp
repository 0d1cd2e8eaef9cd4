#pragma once
// The website of the devstack, for a person in a browser: linking computers,
// their tunnels and what the agents report about them, the sign-in consent.
// make_service_handler puts these beside the service's JSON endpoints.

#include "service/route.hpp"
#include "service/service_state.hpp"

#include <memory>
#include <string_view>

namespace lumenrift::devstack {

// /site.css and /live.js
void add_style_route(Routes& routes);
void add_live_script_route(Routes& routes);
// /: the linked agents and the links waiting for a decision
void add_home_route(Routes& routes, std::shared_ptr<ServiceState> state);
// /link: the page where a person approves or denies a link code
void add_link_page_routes(Routes& routes, std::shared_ptr<ServiceState> state);
// /agent: one agent's tunnels, their changes and the live view
void add_tunnels_routes(Routes& routes, std::shared_ptr<ServiceState> state);
// /sign-in/allow and /sign-in/deny: the answers of the consent page
void add_consent_routes(Routes& routes, std::shared_ptr<ServiceState> state);
// The consent page of the app sign-in, for a checked challenge and port.
HttpResponse consent_page(const HttpRequest& request, std::string_view challenge, std::string_view port);

}  // namespace lumenrift::devstack

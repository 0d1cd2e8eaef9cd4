/*
 * Turns lists of routes into HTTP handlers. make_service_handler gathers the route groups into one
 * list, and its handler passes each request to dispatch, which picks a route by exact path and
 * method. with_relay_admin wraps an existing endpoint and answers targets under /dev/ from a list
 * of its own. Both lists are filled before their handler exists and are const afterwards, so
 * dispatch reads them without a lock.
 */
#include "service/service_handler.hpp"

#include "service/routes.hpp"
#include "website/website_routes.hpp"

#include <boost/beast/http/field.hpp>
#include <boost/url/parse.hpp>

#include <string>
#include <utility>

namespace lumenrift::devstack {

namespace http = boost::beast::http;

namespace {

HttpResponse dispatch(const Routes& routes, const HttpRequest& request) {
    // Origin form is a path with an optional query, so a full URL as the target gets the 400.
    const auto target = boost::urls::parse_origin_form(request.target());
    if (!target) return error_answer(request, 400, "Bad request target.");
    const std::string path = target->path();

    // Gathers the methods of routes that match the path but not the method. Still empty after the
    // loop means that no route has this path, which separates 404 from 405.
    std::string allowed;
    for (const Route& route : routes) {
        if (route.path != path) continue;
        if (route.method == request.method()) return route.answer(request, *target);
        if (!allowed.empty()) allowed += ", ";
        allowed += std::string(http::to_string(route.method));
    }
    if (allowed.empty()) return error_answer(request, 404, "Not found.");
    HttpResponse response = error_answer(request, 405, "Use " + allowed + " here.");
    response.set(http::field::allow, allowed);
    return response;
}

}  // namespace

HttpHandler make_service_handler(std::shared_ptr<ServiceState> state,
                                 std::map<std::string, std::shared_ptr<Relay>> relays_by_region) {
    auto routes = std::make_shared<Routes>();
    routes->push_back({http::verb::get, "/api/status", [](const HttpRequest& request, const boost::urls::url_view&) {
                           return json_answer(request, 200, boost::json::object{{"ok", true}});
                       }});
    add_link_routes(*routes, state);
    add_home_route(*routes, state);
    add_style_route(*routes);
    add_live_script_route(*routes);
    add_link_page_routes(*routes, state);
    add_tunnels_routes(*routes, state);
    add_consent_routes(*routes, state);
    add_agent_routes(*routes, state);
    add_app_routes(*routes, state);
    add_admin_agent_routes(*routes, state);
    add_admin_account_routes(*routes, state);
    add_admin_relay_routes(*routes, std::move(relays_by_region));

    HttpHandler handler;
    handler.respond = [routes = std::shared_ptr<const Routes>(std::move(routes))](const HttpRequest& request) {
        return dispatch(*routes, request);
    };
    return handler;
}

HttpHandler with_relay_admin(HttpHandler relay_endpoint, std::map<std::string, std::shared_ptr<Relay>> relays_by_region) {
    auto routes = std::make_shared<Routes>();
    add_admin_relay_routes(*routes, std::move(relays_by_region));
    // The old function is moved out before `respond` is overwritten, since the new lambda calls it
    // for all other targets.
    auto relay_respond = std::move(relay_endpoint.respond);
    relay_endpoint.respond = [routes = std::shared_ptr<const Routes>(std::move(routes)),
                              relay_respond = std::move(relay_respond)](const HttpRequest& request) {
        // A /dev/ target without a matching route gets its error from dispatch and does not reach
        // the relay.
        if (request.target().starts_with("/dev/")) return dispatch(*routes, request);
        return relay_respond(request);
    };
    return relay_endpoint;
}

}  // namespace lumenrift::devstack

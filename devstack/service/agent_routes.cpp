/*
 * Serves the agents themselves: one route hands out the tunnels with their revision, the other
 * stores a report. Both identify the agent by its bearer token alone and check it against the
 * shared state before anything else. A missing token and one the state does not accept get the
 * same 401.
 */
#include "json/read.hpp"
#include "service/agents.hpp"
#include "service/routes.hpp"

#include <boost/json/object.hpp>

#include <string>

namespace lumenrift::devstack {

namespace http = boost::beast::http;

namespace {

// The agent takes 401 as "removed on the website" and stops.
HttpResponse removed(const HttpRequest& request) { return error_answer(request, 401, "This agent was removed."); }

}  // namespace

void add_agent_routes(Routes& routes, std::shared_ptr<ServiceState> state) {
    // The revision and version in the query change nothing: an agent with the
    // current revision gets the same answer again and polls later.
    routes.push_back({http::verb::get, "/api/agent/sync", [state](const HttpRequest& request, const boost::urls::url_view&) {
                          const auto key = bearer_token(request);
                          // Without a token the state is not asked, and the empty result leads to
                          // the same answer as an unaccepted key.
                          const auto sync = key ? sync_agent(*state, *key) : std::nullopt;
                          if (!sync) return removed(request);
                          return json_answer(request, 200,
                                             boost::json::object{
                                                 {"revision", std::to_string(sync->revision)},
                                                 {"tunnels", sync->tunnels},
                                             });
                      }});

    routes.push_back({http::verb::post, "/api/agent/report", [state](const HttpRequest& request, const boost::urls::url_view&) {
                          const auto key = bearer_token(request);
                          // Checked before the body, so a removed agent that sends a malformed
                          // report still gets the 401 that stops it.
                          if (!key || !sync_agent(*state, *key)) return removed(request);
                          auto body = body_object(request);
                          if (!body) return refusal_answer(request, malformed_body());
                          if (!json::array_member(*body, "tunnels"))
                              return refusal_answer(request, missing_member("tunnels", "an array"));
                          // Can still fail after the check above, and is then answered as a
                          // removal too. The body is moved away, so it must not be read
                          // afterwards.
                          if (!store_report(*state, *key, std::move(*body))) return removed(request);
                          return json_answer(request, 200, boost::json::object{});
                      }});
}

}  // namespace lumenrift::devstack

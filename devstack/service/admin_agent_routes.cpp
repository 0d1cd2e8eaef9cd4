/*
 * Registers the /dev/ routes for link requests and for the agents' tunnels, reports and
 * revocation. The handlers turn a request into plain arguments, call a function on the shared
 * service state and wrap its result in JSON. Such a function can refuse as well, for instance over
 * its key or code, and that refusal is returned unchanged. Links are named by "code" and agents by
 * "key", which the POST routes read from the body and the reports route from the query.
 */
#include "json/read.hpp"
#include "service/agents.hpp"
#include "service/linking.hpp"
#include "service/routes.hpp"

#include <boost/json/object.hpp>

#include <string>

namespace lumenrift::devstack {

namespace http = boost::beast::http;

namespace {

// The one text member every admin body of this group names its subject with.
Checked<std::string> subject(const HttpRequest& request, std::string_view key) {
    const auto body = body_object(request);
    // An unreadable body is reported before a missing member, so the caller learns which of the
    // two it was.
    if (!body) return malformed_body();
    const auto value = json::string_member(*body, key);
    if (!value) return missing_member(key, "text");
    return std::string(*value);
}

// Approving and denying differ only in path and in the captured flag, which is fixed when the
// route is registered and cannot be changed by the request.
Route link_decision(std::string path, std::shared_ptr<ServiceState> state, bool approve) {
    return admin_route(http::verb::post, std::move(path),
                       [state, approve](const HttpRequest& request, const boost::urls::url_view&) -> AdminAnswer {
                           const auto code = subject(request, "code");
                           if (const auto* refusal = std::get_if<Refusal>(&code)) return *refusal;
                           const auto decided = decide_link(*state, std::get<std::string>(code), approve);
                           if (const auto* refusal = std::get_if<Refusal>(&decided)) return *refusal;
                           // The answer carries the status that decide_link returned, not the
                           // decision that was asked for.
                           return boost::json::object{{"status", status_word(std::get<LinkStatus>(decided))}};
                       });
}

}  // namespace

void add_admin_agent_routes(Routes& routes, std::shared_ptr<ServiceState> state) {
    routes.push_back(admin_route(http::verb::get, "/dev/links", [state](const HttpRequest&, const boost::urls::url_view&) -> AdminAnswer {
        return boost::json::object{{"links", list_links(*state)}};
    }));
    routes.push_back(link_decision("/dev/links/approve", state, true));
    routes.push_back(link_decision("/dev/links/deny", state, false));

    routes.push_back(admin_route(http::verb::get, "/dev/agents", [state](const HttpRequest&, const boost::urls::url_view&) -> AdminAnswer {
        return boost::json::object{{"agents", list_agents(*state)}};
    }));

    routes.push_back(admin_route(http::verb::post, "/dev/agents/tunnels",
                                 [state](const HttpRequest& request, const boost::urls::url_view&) -> AdminAnswer {
                                     const auto body = body_object(request);
                                     if (!body) return malformed_body();
                                     const auto key = json::string_member(*body, "key");
                                     if (!key) return missing_member("key", "text");
                                     // This points into body, so body must stay alive and
                                     // unchanged until put_tunnels has returned.
                                     const auto* tunnels = json::array_member(*body, "tunnels");
                                     if (tunnels == nullptr) return missing_member("tunnels", "an array");
                                     // Only the presence of an array is checked here; put_tunnels
                                     // can still refuse, and its refusal takes the place of the
                                     // revision.
                                     const auto revision = put_tunnels(*state, std::string(*key), *tunnels);
                                     if (const auto* refusal = std::get_if<Refusal>(&revision)) return *refusal;
                                     // Sent as text because a reader that holds JSON numbers as
                                     // doubles would round large revisions: 9007199254740993 would
                                     // turn into 9007199254740992.
                                     return boost::json::object{{"revision", std::to_string(std::get<std::uint64_t>(revision))}};
                                 }));

    routes.push_back(admin_route(http::verb::get, "/dev/agents/reports",
                                 [state](const HttpRequest&, const boost::urls::url_view& target) -> AdminAnswer {
                                     // A GET route takes its key from the query, so subject(),
                                     // which reads the body, does not serve here.
                                     const auto key = query_value(target, "key");
                                     if (!key) return bad_request("The query must carry \"key\".");
                                     // Not const, unlike the results in the other handlers, so
                                     // that the array can be moved into the answer instead of
                                     // copied.
                                     auto reports = agent_reports(*state, *key);
                                     if (const auto* refusal = std::get_if<Refusal>(&reports)) return *refusal;
                                     return boost::json::object{{"reports", std::move(std::get<boost::json::array>(reports))}};
                                 }));

    routes.push_back(admin_route(http::verb::post, "/dev/agents/revoke",
                                 [state](const HttpRequest& request, const boost::urls::url_view&) -> AdminAnswer {
                                     const auto key = subject(request, "key");
                                     if (const auto* refusal = std::get_if<Refusal>(&key)) return *refusal;
                                     // The call gives a value only when it refuses; the empty
                                     // object below therefore means the agent was revoked.
                                     if (auto refused = revoke_agent(*state, std::get<std::string>(key))) return *refused;
                                     return boost::json::object{};
                                 }));
}

}  // namespace lumenrift::devstack

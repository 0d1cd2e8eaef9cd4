/*
 * Registers the /dev/ routes that list and change sessions, the grace time and the behaviour of
 * sign-in. Each handler holds its own shared pointer to the service state, so the state lives as
 * long as the routes do. A POST handler first reads and checks its whole body, then calls the
 * state function, so a malformed request changes nothing. Handlers return either a refusal or a
 * JSON object, which is empty when there is nothing to report.
 */
#include "json/read.hpp"
#include "service/routes.hpp"
#include "service/sessions.hpp"
#include "service/sign_in.hpp"

#include <boost/json/object.hpp>

#include <string>

namespace lumenrift::devstack {

namespace http = boost::beast::http;

namespace {

// Present and null: Checked holds an empty optional; absent or another type: refused.
Checked<std::optional<std::string>> text_or_null(const boost::json::object& body, std::string_view key) {
    const auto* value = body.if_contains(key);
    // An absent key gives the same empty optional as null, so a caller that must tell the two
    // apart has to look at the body itself, as the sign-in route does. For example,
    // {"reason":null} and {} both give an empty optional, "x" gives the text, and 5 is refused.
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (const auto* text = value->if_string()) return std::optional<std::string>(std::string(*text));
    return missing_member(key, "text or null");
}

}  // namespace

void add_admin_account_routes(Routes& routes, std::shared_ptr<ServiceState> state) {
    routes.push_back(admin_route(http::verb::get, "/dev/sessions", [state](const HttpRequest&, const boost::urls::url_view&) -> AdminAnswer {
        return boost::json::object{{"sessions", list_sessions(*state)}};
    }));

    routes.push_back(admin_route(http::verb::post, "/dev/sessions/membership",
                                 [state](const HttpRequest& request, const boost::urls::url_view&) -> AdminAnswer {
                                     const auto body = body_object(request);
                                     if (!body) return malformed_body();
                                     const auto session = json::string_member(*body, "session");
                                     if (!session) return missing_member("session", "text");
                                     const auto member = json::bool_member(*body, "member");
                                     if (!member) return missing_member("member", "true or false");
                                     // The reason may be left out; only a value that is neither
                                     // text nor null stops the request here.
                                     auto reason = text_or_null(*body, "reason");
                                     if (const auto* refusal = std::get_if<Refusal>(&reason)) return *refusal;
                                     // set_membership returns something only when it refuses, so
                                     // entering this branch means failure and falling past it
                                     // means success.
                                     if (auto refused = set_membership(*state, std::string(*session), *member,
                                                                       std::move(std::get<std::optional<std::string>>(reason))))
                                         return *refused;
                                     return boost::json::object{};
                                 }));

    routes.push_back(admin_route(http::verb::post, "/dev/sessions/revoke",
                                 [state](const HttpRequest& request, const boost::urls::url_view&) -> AdminAnswer {
                                     const auto body = body_object(request);
                                     if (!body) return malformed_body();
                                     const auto session = json::string_member(*body, "session");
                                     if (!session) return missing_member("session", "text");
                                     // As with membership, a value here is the refusal to pass on,
                                     // and an empty result leads to the empty object below.
                                     if (auto refused = revoke_session(*state, std::string(*session))) return *refused;
                                     return boost::json::object{};
                                 }));

    routes.push_back(admin_route(http::verb::post, "/dev/grace",
                                 [state](const HttpRequest& request, const boost::urls::url_view&) -> AdminAnswer {
                                     const auto body = body_object(request);
                                     if (!body) return malformed_body();
                                     // Two lookups are needed because int_member alone gives no
                                     // number both for null, which is allowed, and for a missing
                                     // or mistyped member, which is not.
                                     const auto* value = body->if_contains("graceUntil");
                                     const auto until = json::int_member(*body, "graceUntil");
                                     if (value == nullptr || (!value->is_null() && !until))
                                         return missing_member("graceUntil", "milliseconds or null");
                                     // For {"graceUntil":null} this passes an empty optional, and
                                     // for {"graceUntil":5000} the number 5000. A text such as
                                     // "5000" was refused above.
                                     set_grace(*state, until);
                                     return boost::json::object{};
                                 }));

    // Either switch may be given alone; at least one must be.
    routes.push_back(admin_route(http::verb::post, "/dev/sign-in",
                                 [state](const HttpRequest& request, const boost::urls::url_view&) -> AdminAnswer {
                                     const auto body = body_object(request);
                                     if (!body) return malformed_body();
                                     // Presence is recorded separately from the value, so that a
                                     // switch that was not sent can be told from one sent with the
                                     // wrong type.
                                     const bool has_deny = body->contains("deny");
                                     const bool has_link_error = body->contains("linkError");
                                     if (!has_deny && !has_link_error)
                                         return bad_request("The body must carry \"deny\" or \"linkError\".");
                                     const auto deny = json::bool_member(*body, "deny");
                                     if (has_deny && !deny) return missing_member("deny", "true or false");
                                     // Called even when only "deny" was sent; the empty optional
                                     // it then gives is not applied, because has_link_error is
                                     // false.
                                     auto link_error = text_or_null(*body, "linkError");
                                     if (const auto* refusal = std::get_if<Refusal>(&link_error)) return *refusal;
                                     // Both members have been checked by now, so
                                     // {"deny":true,"linkError":5} is refused without turning deny
                                     // on. Keep any new check above this line.
                                     if (deny) set_deny_sign_in(*state, *deny);
                                     // Tests presence and not the value, because
                                     // {"linkError":null} must still reach the setter with an
                                     // empty optional, while {"deny":true} must leave the link
                                     // error as it was.
                                     if (has_link_error)
                                         set_next_link_error(*state, std::move(std::get<std::optional<std::string>>(link_error)));
                                     return boost::json::object{};
                                 }));
}

}  // namespace lumenrift::devstack

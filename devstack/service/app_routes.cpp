/*
 * Serves the app's sign-in and session requests over HTTP. The sign-in starts in the browser with
 * a challenge and a port; the app then trades a code and its verifier for a session, and presents
 * that session as a bearer token when it asks for its status or signs out. The handlers check the
 * input and shape the JSON, while the decisions are made by the functions they call on the shared
 * state. Each handler holds its own shared pointer to that state, which keeps it alive as long as
 * the routes exist.
 */
#include "json/read.hpp"
#include "service/pkce.hpp"
#include "service/routes.hpp"
#include "service/sessions.hpp"
#include "service/sign_in.hpp"
#include "website/website_routes.hpp"

#include <boost/beast/http/field.hpp>
#include <boost/json/object.hpp>

#include <string>

namespace lumenrift::devstack {

namespace http = boost::beast::http;

namespace {

// An absent number becomes an explicit null, so the member is present in the answer either way.
boost::json::value optional_number(const std::optional<std::int64_t>& number) {
    return number ? boost::json::value(*number) : boost::json::value(nullptr);
}

// The members the status answer and the exchange answer share, in this order.
void put_standing(boost::json::object& answer, const Standing& standing) {
    // Boost.JSON objects keep insertion order, so the order of these assignments is the order in
    // the answer.
    answer["member"] = standing.member;
    // Both branches are wrapped in a JSON value because the conditional needs one common type.
    answer["reason"] = standing.reason ? boost::json::value(*standing.reason) : boost::json::value(nullptr);
    answer["discordName"] = standing.discord_name;
}

// Kept apart from put_standing so that the exchange answer can place "linkError" between the two
// groups.
void put_plan_and_grace(boost::json::object& answer, const Standing& standing) {
    answer["plan"] = boost::json::object{{"id", standing.plan_id}, {"name", standing.plan_name}};
    answer["rank"] = standing.rank;
    answer["graceUntil"] = optional_number(standing.grace_until);
    // Sent along with the grace time, so a client can measure what is left against the server's
    // clock instead of its own.
    answer["serverNow"] = standing.server_now;
}

HttpResponse redirect(const HttpRequest& request, const std::string& location) {
    HttpResponse response = text_response(request, 302, "text/plain; charset=utf-8", "");
    response.set(http::field::location, location);
    return response;
}

// Gives a missing token and a rejected one the same 401 answer.
HttpResponse session_rejected(const HttpRequest& request) {
    return error_answer(request, 401, "This session is not valid. Sign in again.");
}

}  // namespace

void add_app_routes(Routes& routes, std::shared_ptr<ServiceState> state) {
    // Stands in for the whole browser dialogue with Discord: the person allows
    // or denies on the consent page, or, when the devstack approves by itself,
    // consent is given at once (or refused, by the admin switch) and the
    // browser is sent back to the app's loopback listener.
    routes.push_back({http::verb::get, "/api/auth/discord/start",
                      [state](const HttpRequest& request, const boost::urls::url_view& target) {
                          // A missing `app` parameter compares unequal as well and is turned away
                          // here.
                          if (query_value(target, "app") != "1")
                              return error_answer(request, 400, "Only the app sign-in is offered here (app=1).");
                          auto challenge = query_value(target, "challenge");
                          // In PKCE the challenge is a SHA-256 digest in unpadded base64url: 32
                          // bytes make 43 characters. It is checked before it can reach the
                          // consent page or the redirect.
                          if (!challenge || !is_challenge_text(*challenge))
                              return error_answer(request, 400, "The challenge must be 43 URL-safe base64 characters.");
                          const auto port = query_value(target, "port");
                          // The port is checked but stays text, since it is passed on as it came.
                          if (!port || !is_port_text(*port))
                              return error_answer(request, 400, "The port must be a number from 1 to 65535.");
                          // Without automatic approval the person decides on the consent page,
                          // which receives the challenge and port so that the sign-in can continue
                          // from there.
                          if (!state->auto_approve()) return consent_page(request, *challenge, *port);
                          // The challenge is moved only on this last path, after its final other
                          // use.
                          return redirect(request, consent_given_address(*state, std::move(*challenge), *port));
                      }});

    routes.push_back({http::verb::post, "/api/app/exchange", [state](const HttpRequest& request, const boost::urls::url_view&) {
                          const auto body = body_object(request);
                          // A body that cannot be read as an object ends the request before any
                          // member is looked up.
                          if (!body) return refusal_answer(request, malformed_body());
                          const auto code = json::string_member(*body, "code");
                          const auto verifier = json::string_member(*body, "verifier");
                          const auto device_token = json::string_member(*body, "deviceToken");
                          // The members are checked in turn and the first missing one is named, so
                          // a body without any of them is told about "code".
                          if (!code) return refusal_answer(request, missing_member("code", "text"));
                          if (!verifier) return refusal_answer(request, missing_member("verifier", "text"));
                          if (!device_token) return refusal_answer(request, missing_member("deviceToken", "text"));
                          const auto result =
                              exchange_code(*state, std::string(*code), *verifier, std::string(*device_token));
                          // The result holds either a refusal or the exchanged session; after this
                          // return the `std::get` below cannot fail.
                          if (const auto* refusal = std::get_if<Refusal>(&result)) return refusal_answer(request, *refusal);
                          const auto& exchanged = std::get<Exchanged>(result);
                          boost::json::object answer{{"session", exchanged.session}};
                          put_standing(answer, exchanged.standing);
                          // A link error does not fail the exchange: the session is still answered
                          // with 200, and the member is left out when there is no error.
                          if (exchanged.link_error) answer["linkError"] = *exchanged.link_error;
                          put_plan_and_grace(answer, exchanged.standing);
                          return json_answer(request, 200, answer);
                      }});

    routes.push_back({http::verb::get, "/api/app/status", [state](const HttpRequest& request, const boost::urls::url_view&) {
                          const auto session = bearer_token(request);
                          // The lookup is skipped when the request has no bearer token; both cases
                          // then end in the same rejection.
                          const auto standing = session ? session_standing(*state, *session) : std::nullopt;
                          if (!standing) return session_rejected(request);
                          boost::json::object answer;
                          put_standing(answer, *standing);
                          put_plan_and_grace(answer, *standing);
                          return json_answer(request, 200, answer);
                      }});

    routes.push_back({http::verb::get, "/api/app/config", [state](const HttpRequest& request, const boost::urls::url_view&) {
                          // No bearer token is read here, so the app can ask for the grace time
                          // before anyone has signed in.
                          const GateSettings gate = gate_settings(*state);
                          return json_answer(request, 200,
                                             boost::json::object{
                                                 {"graceUntil", optional_number(gate.grace_until)},
                                                 {"serverNow", gate.server_now},
                                             });
                      }});

    routes.push_back({http::verb::post, "/api/app/signout", [state](const HttpRequest& request, const boost::urls::url_view&) {
                          const auto session = bearer_token(request);
                          // The order matters: the token is dereferenced only after the first test
                          // has shown that it exists. A session that sign_out does not accept is
                          // answered with 401.
                          if (!session || !sign_out(*state, *session)) return session_rejected(request);
                          return json_answer(request, 200, boost::json::object{});
                      }});
}

}  // namespace lumenrift::devstack

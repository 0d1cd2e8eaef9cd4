/*
 * Gives an agent the two HTTP calls it needs to be linked. The first starts a link and returns a
 * code and address for the person plus a secret for the agent; the agent then repeats the second
 * call with that secret until the status is no longer pending. An approved answer carries the
 * agent key.
 */
#include "json/read.hpp"
#include "service/linking.hpp"
#include "service/routes.hpp"

#include <boost/json/object.hpp>

#include <string>

namespace lumenrift::devstack {

namespace http = boost::beast::http;

void add_link_routes(Routes& routes, std::shared_ptr<ServiceState> state) {
    routes.push_back({http::verb::post, "/api/agent/claim/start",
                      [state](const HttpRequest& request, const boost::urls::url_view&) {
                          const auto body = body_object(request);
                          if (!body) return refusal_answer(request, malformed_body());
                          // Missing details do not stop the link: they become question marks, so
                          // an empty object gives "? agent ?", while platform "linux" and version
                          // "1.2" give "linux agent 1.2".
                          const std::string client =
                              std::string(json::string_member(*body, "platform").value_or("?")) + " agent " +
                              std::string(json::string_member(*body, "version").value_or("?"));
                          const LinkStarted link = start_link(*state, client);
                          // The code and the secret have different readers: the code appears in
                          // the address the person opens, and the secret is what the poll below
                          // looks up.
                          return json_answer(request, 200,
                                             boost::json::object{
                                                 {"code", link.code},
                                                 {"secret", link.secret},
                                                 {"url", state->public_base() + "/link?code=" + link.code},
                                                 {"expiresIn", link.expires_in_seconds},
                                             });
                      }});

    routes.push_back({http::verb::post, "/api/agent/claim/poll",
                      [state](const HttpRequest& request, const boost::urls::url_view&) {
                          const auto body = body_object(request);
                          if (!body) return refusal_answer(request, malformed_body());
                          const auto secret = json::string_member(*body, "secret");
                          if (!secret) return refusal_answer(request, missing_member("secret", "text"));
                          // This call can change the link, because with automatic approval the
                          // poll itself approves it.
                          const auto poll = poll_link(*state, std::string(*secret));
                          // An expired link that is still stored does not end here; it is answered
                          // with 200 and the status "expired".
                          if (!poll) return error_answer(request, 404, "Unknown link.");
                          boost::json::object answer{{"status", status_word(poll->status)}};
                          // The key is added on each poll of an approved link, so an agent that
                          // lost an answer can ask again.
                          if (poll->status == LinkStatus::approved) answer["key"] = poll->key;
                          return json_answer(request, 200, answer);
                      }});
}

}  // namespace lumenrift::devstack

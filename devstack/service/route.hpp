#pragma once
// One endpoint of the service (method and exact path) and the small helpers
// every endpoint uses to read requests and write JSON answers.

#include "net/http_server.hpp"
#include "service/refusal.hpp"

#include <boost/beast/http/verb.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/url/url_view.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::devstack {

struct Route {
    boost::beast::http::verb method;
    std::string path;
    // `target` is the request target, parsed; its query is there to read.
    std::function<HttpResponse(const HttpRequest& request, const boost::urls::url_view& target)> answer;
};

using Routes = std::vector<Route>;

HttpResponse json_answer(const HttpRequest& request, unsigned status, const boost::json::value& body);
// {"error": text}
HttpResponse error_answer(const HttpRequest& request, unsigned status, std::string_view error);
HttpResponse refusal_answer(const HttpRequest& request, const Refusal& refusal);
HttpResponse html_answer(const HttpRequest& request, unsigned status, std::string page);

// The token of "Authorization: Bearer <token>"; nothing when absent or empty.
std::optional<std::string> bearer_token(const HttpRequest& request);

// The body when it is one JSON object.
std::optional<boost::json::object> body_object(const HttpRequest& request);

// The percent-decoded value of the first query parameter named `key`.
std::optional<std::string> query_value(const boost::urls::url_view& target, std::string_view key);

// The decoded value of `key` in an application/x-www-form-urlencoded body.
std::optional<std::string> form_value(std::string_view body, std::string_view key);

// `text` safe to place in HTML text or a quoted attribute.
std::string html_escape(std::string_view text);

// Admin endpoints answer 200 with the value, or the refusal.
using AdminAnswer = Checked<boost::json::value>;
Route admin_route(boost::beast::http::verb method, std::string path,
                  std::function<AdminAnswer(const HttpRequest& request, const boost::urls::url_view& target)> answer);

Refusal malformed_body();
// A 400 naming the member that is missing or of the wrong type.
Refusal missing_member(std::string_view key, std::string_view type);

}  // namespace lumenrift::devstack

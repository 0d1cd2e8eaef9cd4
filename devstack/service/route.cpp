/*
 * Reads the parts of a request that endpoints share and builds their answers. JSON answers all end
 * in json_answer: error_answer wraps a text in an object for it, and refusal_answer hands on the
 * status and text of a Refusal. The readers return an empty optional when a value is absent, which
 * leaves the choice of refusal to the caller. admin_route joins both sides by wrapping a function
 * that yields a value or a Refusal into a Route that yields a response.
 */
#include "service/route.hpp"

#include "json/layout.hpp"
#include "json/read.hpp"

#include <boost/beast/http/field.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

#include <algorithm>
#include <cctype>

namespace lumenrift::devstack {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes must match first, because std::equal reads as many characters from b as a has. The
    // lambda takes unsigned char since std::tolower is undefined for negative values other than
    // EOF.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::optional<std::string> find_param(const boost::urls::params_view& params, std::string_view key) {
    const auto found = params.find(key);
    if (found == params.end()) return std::nullopt;
    const auto param = *found;
    // A key without '=' counts as present but empty: "?key" gives an empty string, a query without
    // the key gives nothing.
    return param.has_value ? std::string(param.value) : std::string();
}

}  // namespace

HttpResponse json_answer(const HttpRequest& request, unsigned status, const boost::json::value& body) {
    return json_response(request, status, json::to_compact(body));
}

HttpResponse error_answer(const HttpRequest& request, unsigned status, std::string_view error) {
    return json_answer(request, status, boost::json::object{{"error", error}});
}

HttpResponse refusal_answer(const HttpRequest& request, const Refusal& refusal) {
    return error_answer(request, refusal.status, refusal.error);
}

HttpResponse html_answer(const HttpRequest& request, unsigned status, std::string page) {
    return text_response(request, status, "text/html; charset=utf-8", std::move(page));
}

std::optional<std::string> bearer_token(const HttpRequest& request) {
    const auto found = request.find(boost::beast::http::field::authorization);
    if (found == request.end()) return std::nullopt;
    const std::string_view value(found->value().data(), found->value().size());
    constexpr std::string_view scheme = "bearer ";
    // The scheme includes its space, so "Bearer" alone ends here, while "Bearer" followed by
    // several spaces and a token passes and has the extra spaces stripped below.
    if (value.size() <= scheme.size() || !equal_ignoring_case(value.substr(0, scheme.size()), scheme))
        return std::nullopt;
    std::string_view token = value.substr(scheme.size());
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (token.empty()) return std::nullopt;
    return std::string(token);
}

std::optional<boost::json::object> body_object(const HttpRequest& request) { return json::parse_object(request.body()); }

std::optional<std::string> query_value(const boost::urls::url_view& target, std::string_view key) {
    return find_param(target.params(), key);
}

std::optional<std::string> form_value(std::string_view body, std::string_view key) {
    // The params_view constructor throws on an invalid query, so a body with a broken escape such
    // as "a=%zz" is turned away first.
    if (!boost::urls::parse_query(body)) return std::nullopt;
    // Forms write spaces as '+'.
    boost::urls::encoding_opts options;
    options.space_as_plus = true;
    return find_param(boost::urls::params_view(body, options), key);
}

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // The result goes to a separate string, so the '&' of an inserted entity is not escaped a
        // second time.
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

Route admin_route(boost::beast::http::verb method, std::string path,
                  std::function<AdminAnswer(const HttpRequest& request, const boost::urls::url_view& target)> answer) {
    return Route{method, std::move(path),
                 [answer = std::move(answer)](const HttpRequest& request, const boost::urls::url_view& target) {
                     const AdminAnswer result = answer(request, target);
                     // The variant holds either a Refusal or a value, so past this check std::get
                     // cannot throw.
                     if (const auto* refusal = std::get_if<Refusal>(&result)) return refusal_answer(request, *refusal);
                     return json_answer(request, 200, std::get<boost::json::value>(result));
                 }};
}

Refusal malformed_body() { return bad_request("The body must be one JSON object."); }

Refusal missing_member(std::string_view key, std::string_view type) {
    return bad_request("The body must carry \"" + std::string(key) + "\" as " + std::string(type) + ".");
}

}  // namespace lumenrift::devstack

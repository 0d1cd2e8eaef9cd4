/*
 * Performs one blocking HTTP exchange with the service and folds what comes back into a JSON value
 * or a ServiceError. service_request builds the request and passes the outcome to
 * classify_service_answer, which tests transport failure first, then the status, then the body.
 */
#include "cloud/service_request.hpp"

#include "json/layout.hpp"
#include "json/read.hpp"
#include "settings/settings.hpp"

#include <boost/json/parse.hpp>

namespace lumenrift::cloud {

namespace {

ServiceError message(std::string text) { return service_error::Message{std::move(text)}; }

}  // namespace

ServiceResult classify_service_answer(const Result<http::HttpAnswer>& outcome) {
    if (!outcome) return message(outcome.error());
    const http::HttpAnswer& answer = *outcome;
    // Tested ahead of the general error range, so a 401 keeps its own type whatever its body says.
    if (answer.status == 401) return service_error::Unauthorized{};
    if (answer.status >= 400) {
        // The body is consulted only when it was read in full: a 503 with {"error":"busy"} gives
        // "busy", and one with an HTML page gives "The service answered 503."
        if (!answer.body_failure) {
            if (const auto object = json::parse_object(answer.body)) {
                if (const auto error = json::string_member(*object, "error")) return message(std::string(*error));
            }
        }
        return message("The service answered " + std::to_string(answer.status) + ".");
    }
    if (answer.body_failure) return message(*answer.body_failure);
    // With an error code passed in, malformed text is reported through `ec` instead of an
    // exception. An empty body counts as malformed, even with status 200.
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(answer.body, ec);
    if (ec) return message("The service did not answer as expected.");
    return value;
}

ServiceResult service_request(std::string_view method, std::string_view path, const std::optional<std::string>& agent_key,
                              const std::optional<boost::json::value>& body, const ServiceLimits& limits,
                              const http::RequestCancel& cancel) {
    http::HttpRequestSpec request;
    request.method = std::string(method);
    request.url = settings::current().service_base_url + std::string(path);
    request.user_agent = std::string(user_agent);
    request.overall_limit = limits.overall;
    request.connect_limit = limits.connect;
    request.cancel = cancel;
    if (agent_key) request.headers.push_back("authorization: Bearer " + *agent_key);
    if (body) {
        request.headers.push_back("content-type: application/json");
        request.body = json::to_compact(*body);
    }
    return classify_service_answer(http::perform(request));
}

}  // namespace lumenrift::cloud

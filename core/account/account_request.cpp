#include "account/account_request.hpp"

#include "http/blocking_http.hpp"
#include "runtime/blocking_pool.hpp"
#include "json/layout.hpp"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

namespace lumenrift::account {

std::optional<AccountResponse> account_request_blocking(std::string_view base_url, std::string_view method,
                                                        std::string_view path, const std::optional<std::string>& bearer,
                                                        const std::optional<boost::json::value>& body,
                                                        const AccountLimits& limits,
                                                        const http::RequestCancel& cancel) {
    http::HttpRequestSpec request;
    request.method = std::string(method);
    request.url = std::string(base_url) + std::string(path);
    request.overall_limit = limits.overall;
    request.connect_limit = limits.connect;
    request.cancel = cancel;
    request.headers.push_back("content-type: application/json");
    if (bearer) request.headers.push_back("authorization: Bearer " + *bearer);
    if (body) request.body = json::to_compact(*body);

    const auto answer = http::perform(request);
    if (!answer) return std::nullopt;
    AccountResponse response;
    response.status = static_cast<std::uint16_t>(answer->status);
    response.ok = answer->status >= 200 && answer->status <= 299;
    response.body = boost::json::object();
    const bool redirect = answer->status >= 300 && answer->status <= 399;
    if (!redirect && !answer->body_failure) {
        boost::system::error_code ec;
        auto parsed = boost::json::parse(answer->body, ec);
        if (!ec) response.body = std::move(parsed);
    }
    return response;
}

boost::asio::awaitable<std::optional<AccountResponse>> account_request(
    boost::asio::thread_pool& blocking_pool, http::RequestCancel cancel, std::string base_url, std::string method,
    std::string path, std::optional<std::string> bearer, std::optional<boost::json::value> body,
    AccountLimits limits) {
    co_return co_await runtime::run_blocking(blocking_pool, [&] {
        return account_request_blocking(base_url, method, path, bearer, body, limits, cancel);
    });
}

}  // namespace lumenrift::account

#pragma once
// Calls to the web service's host-app endpoints (sign-in exchange, status,
// config, sign-out). Unlike the agent's own requests, every answer comes
// back with its status for the caller to judge.

#include "http/request_cancel.hpp"
#include "runtime/blocking_pool_fwd.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumenrift::account {

struct AccountResponse {
    std::uint16_t status = 0;
    bool ok = false;           // 200-299
    boost::json::value body;   // an empty object for 3xx answers and bodies that are not JSON
};

struct AccountLimits {
    std::chrono::milliseconds overall{15000};
    std::chrono::milliseconds connect{30000};
};

// Blocking: nothing when no answer arrived (name resolution, connection, TLS,
// time limit). Always sends `content-type: application/json`.
std::optional<AccountResponse> account_request_blocking(std::string_view base_url, std::string_view method,
                                                        std::string_view path, const std::optional<std::string>& bearer,
                                                        const std::optional<boost::json::value>& body,
                                                        const AccountLimits& limits = {},
                                                        const http::RequestCancel& cancel = {});

// The same on the pool for blocking work, for asynchronous callers, ended
// early by `cancel`.
boost::asio::awaitable<std::optional<AccountResponse>> account_request(
    boost::asio::thread_pool& blocking_pool, http::RequestCancel cancel, std::string base_url, std::string method,
    std::string path, std::optional<std::string> bearer, std::optional<boost::json::value> body,
    AccountLimits limits = {});

}  // namespace lumenrift::account

#pragma once
// Calls to the web service's agent endpoints: linking, tunnel sync and
// status reports. Blocking; asynchronous callers run it on the blocking pool.

#include "http/blocking_http.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumenrift::cloud {

namespace service_error {
// The service answered 401; every caller gives it its own meaning.
struct Unauthorized {};
// Any other failure, with the text shown to the user.
struct Message {
    std::string text;
};
}  // namespace service_error

using ServiceError = std::variant<service_error::Unauthorized, service_error::Message>;
using ServiceResult = std::variant<boost::json::value, ServiceError>;

inline constexpr std::string_view user_agent = "lumenrift-agent/2.0.0";

struct ServiceLimits {
    std::chrono::milliseconds overall{40000};
    std::chrono::milliseconds connect{30000};
};

// `path` (starting with "/", may carry a query) is appended to the service's
// base address. With a key the request carries it as bearer; with a body it
// is sent as compact JSON. `cancel` is the owner's, which may end it early.
ServiceResult service_request(std::string_view method, std::string_view path, const std::optional<std::string>& agent_key,
                              const std::optional<boost::json::value>& body, const ServiceLimits& limits = {},
                              const http::RequestCancel& cancel = {});

// How an exchange's outcome becomes a result; kept apart so that it can be
// checked without a network.
ServiceResult classify_service_answer(const Result<http::HttpAnswer>& outcome);

}  // namespace lumenrift::cloud

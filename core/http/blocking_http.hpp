#pragma once
// One blocking HTTP exchange over a fresh connection, with time limits and a
// cap on the answer's size. Redirects are followed only when asked; otherwise
// a 3xx answer is returned like any other.

#include "http/request_cancel.hpp"
#include "result.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace lumenrift::http {

struct HttpRequestSpec {
    std::string method;  // "GET" or "POST"
    std::string url;
    std::vector<std::string> headers;  // "name: value"
    std::optional<std::string> body;
    std::optional<std::string> user_agent;
    std::chrono::milliseconds overall_limit{40000};
    std::chrono::milliseconds connect_limit{30000};
    std::size_t answer_limit = 16 * 1024 * 1024;
    // The answer is then the last one of the chain, within the same limits.
    bool follow_redirects = false;
    // The owner's: its cancel ends the request early.
    RequestCancel cancel;
};

struct HttpAnswer {
    unsigned status = 0;
    std::string body;
    // Set when the body could not be read whole (the connection broke, or it
    // exceeded the limit); `body` is then incomplete.
    std::optional<std::string> body_failure;
};

// The answer, or a failure naming the URL and the kind of failure when no
// answer arrived (name resolution, connection, TLS, time limit, cancelled).
Result<HttpAnswer> perform(const HttpRequestSpec& request);

// The address that a TCP connection to host:port reached, the name looked up
// and the connection made within `limit` (unlike the system's own lookup,
// which may take longer than any limit); the connection is then closed.
// Fails with libcurl's words for what went wrong.
Result<std::string> connected_address(const std::string& host, const std::string& port,
                                      std::chrono::milliseconds limit, const RequestCancel& cancel = {});

}  // namespace lumenrift::http

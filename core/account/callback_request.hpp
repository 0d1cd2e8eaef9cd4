#pragma once
// What the browser brings back to the sign-in listener: the request head of
// `GET /?code=…` or `GET /?error=…`, and the two answers the listener gives.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumenrift::account {

struct CallbackCode {
    std::string code;
    friend bool operator==(const CallbackCode&, const CallbackCode&) = default;
};

// The error code the sign-in page sent back, such as "access_denied".
struct CallbackError {
    std::string error;
    friend bool operator==(const CallbackError&, const CallbackError&) = default;
};

using CallbackResult = std::variant<CallbackCode, CallbackError>;

// A request head larger than this is not read to its end.
inline constexpr std::size_t callback_request_limit = 8191;

// The result a complete request head carries, or nothing when it is not a
// callback (another method or path, or neither a valid code nor a valid error).
std::optional<CallbackResult> read_callback_request(std::string_view head);

// The page that tells the user to go back to the program.
extern const std::string_view callback_page;
// The whole answer to a callback: status line, headers and the page.
std::string callback_page_answer();
// The whole answer to anything else.
extern const std::string_view callback_not_found_answer;

}  // namespace lumenrift::account

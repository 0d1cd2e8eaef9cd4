/*
 * Parses the request head the browser sends to the sign-in listener and builds the listener's
 * answers. The parser peels the first line apart with `take_until`, checks method and path, then
 * looks in the query for a code and, failing that, an error. Headers are ignored. Values pass only
 * within strict lengths and alphabets, which is why nothing is percent-decoded.
 */
#include "account/callback_request.hpp"

#include <algorithm>

namespace lumenrift::account {

const std::string_view callback_page =
    "<!doctype html><meta charset=\"utf-8\"><title>Lumenrift</title>"
    "<body style=\"font-family:system-ui;text-align:center;margin-top:20vh\">"
    "<h2>You can return to Lumenrift now.</h2><p>You may close this tab.</p>";

const std::string_view callback_not_found_answer =
    "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";

std::string callback_page_answer() {
    std::string answer = "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: ";
    // Counted from the page itself, so editing the text cannot leave a length that disagrees with
    // the bytes sent.
    answer += std::to_string(callback_page.size());
    answer += "\r\nconnection: close\r\n\r\n";
    answer += callback_page;
    return answer;
}

namespace {

bool is_ascii_letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_code_char(char c) { return is_ascii_letter_or_digit(c) || c == '-' || c == '_'; }

bool is_error_char(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

// The piece of text before `separator` (all of it when there is none), and
// moves `rest` past it.
std::string_view take_until(std::string_view& rest, char separator) {
    const auto at = rest.find(separator);
    const auto piece = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view{} : rest.substr(at + 1);
    return piece;
}

// The value of the first `name=` piece of the query; taken as written, since
// the only values accepted need no decoding.
std::optional<std::string_view> query_parameter(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto piece = take_until(query, '&');
        // The size test comes first so that the index stays inside the piece. For the name `code`,
        // `codex=1` fails on the `x`, while `code=` matches with an empty value.
        if (piece.size() > name.size() && piece.substr(0, name.size()) == name && piece[name.size()] == '=')
            return piece.substr(name.size() + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<CallbackResult> read_callback_request(std::string_view head) {
    auto line = head.substr(0, head.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // `GET /?code=abc HTTP/1.1` gives `GET`, then `/?code=abc`; the version stays in `line`,
    // unread.
    const auto method = take_until(line, ' ');
    const auto target = take_until(line, ' ');
    if (method != "GET") return std::nullopt;
    auto query = target;
    // Leaves in `query` what follows the `?`. A bare `/` passes this test too, but its empty query
    // yields no result further down.
    if (take_until(query, '?') != "/") return std::nullopt;

    // A code of the wrong length or alphabet does not end the search: the error parameter is still
    // tried.
    if (const auto code = query_parameter(query, "code");
        code && code->size() == 43 && std::all_of(code->begin(), code->end(), is_code_char))
        return CallbackCode{std::string(*code)};
    if (const auto error = query_parameter(query, "error"); error && !error->empty() && error->size() <= 40 &&
                                                            std::all_of(error->begin(), error->end(), is_error_char))
        return CallbackError{std::string(*error)};
    return std::nullopt;
}

}  // namespace lumenrift::account

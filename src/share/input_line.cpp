/*
 * Turns a line of launcher input into a HostCommand variant. parse_input_line strips outer white
 * space and tries the fixed words first, then a claim; whatever is left is taken as a pasted
 * loopback address, provided the caller says a sign-in is waiting. Refusals come back as a Message
 * holding the text for the user, so the caller has no separate failure path. The functions keep no
 * state: the address of the waiting sign-in is passed in, and its port decides whether a pasted
 * address belongs to that attempt.
 */
#include "share/input_line.hpp"

#include "encoding/unicode_space.hpp"
#include "share/port_text.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace lumenrift::share {

namespace {

constexpr std::string_view bad_name = "An address name uses letters, digits and -.";
constexpr std::string_view nothing_waiting = "No sign-in is waiting.";
constexpr std::string_view paste_whole = "Paste the whole address that starts http://127.0.0.1";
constexpr std::string_view no_code = "That address has no sign-in code. Copy the whole of it.";
constexpr std::string_view older_attempt =
    "That address is from an older attempt. Use the one from the link shown now.";

constexpr std::size_t max_name_bytes = 32;
// Both loopback prefixes are this long, so the port always starts here.
constexpr std::size_t loopback_prefix_bytes = 17;

// Quotes need not pair up: a run of either kind at the ends goes, and text made of quotes alone
// becomes empty.
std::string_view trim_quotes(std::string_view text) {
    const auto first = text.find_first_not_of("'\"");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of("'\"");
    return text.substr(first, last - first + 1);
}

bool is_ascii_letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The lower-case form of an address name, or nothing when it cannot be valid.
// Besides ASCII, only KELVIN SIGN lower-cases to an ASCII letter; any other
// non-ASCII character would stay non-ASCII and make the name invalid anyway.
std::optional<std::string> valid_name(std::string_view text) {
    constexpr std::string_view kelvin_sign = "\xE2\x84\xAA";
    std::string name;
    while (!text.empty()) {
        if (text.starts_with(kelvin_sign)) {
            // Three bytes in, one out, so the length limit below counts the folded name.
            name.push_back('k');
            text.remove_prefix(kelvin_sign.size());
            continue;
        }
        const char c = text.front();
        if (c >= 'A' && c <= 'Z') {
            name.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (is_ascii_letter_or_digit(c) || c == '-') {
            name.push_back(c);
        } else {
            return std::nullopt;
        }
        text.remove_prefix(1);
    }
    if (name.empty() || name.size() > max_name_bytes) return std::nullopt;
    if (name.front() == '-' || name.back() == '-') return std::nullopt;
    return name;
}

// The value of the first `port=` piece of the sign-in address, its pieces
// being what lies between '?' and '&'.
std::optional<std::string_view> port_value(std::string_view url) {
    // In `/?x=1&port=4000` the pieces are `/`, `x=1` and `port=4000`, and the result is `4000`.
    // The value is not checked here; the caller parses it.
    constexpr std::string_view key = "port=";
    for (;;) {
        const auto end = url.find_first_of("?&");
        const auto piece = url.substr(0, end);
        if (piece.starts_with(key)) return piece.substr(key.size());
        if (end == std::string_view::npos) return std::nullopt;
        url.remove_prefix(end + 1);
    }
}

bool is_path_character(char c) {
    return is_ascii_letter_or_digit(c) || std::string_view("/?=&_-.%").find(c) != std::string_view::npos;
}

// The checks run in this order on purpose: a wrong port is reported before
// anything wrong in the path.
HostCommand parse_pasted_address(std::string_view text, std::string_view pending_sign_in_url) {
    text = trim_quotes(text);
    if (text.size() < loopback_prefix_bytes ||
        !(text.starts_with("http://127.0.0.1:") || text.starts_with("http://localhost:")))
        return command::Message{std::string(paste_whole)};

    // Starting past the prefix skips the two slashes of the scheme. With port 4000 the slash sits
    // at 21, which leaves 21 - 17 = 4 characters of port text.
    const auto slash = text.find('/', loopback_prefix_bytes);
    if (slash == std::string_view::npos) return command::Message{std::string(no_code)};

    const auto port = parse_port_text(text.substr(loopback_prefix_bytes, slash - loopback_prefix_bytes));
    if (!port) return command::Message{std::string(paste_whole)};

    const auto waiting_value = port_value(pending_sign_in_url);
    const auto waiting_port = waiting_value ? parse_port_text(*waiting_value) : std::nullopt;
    // A waiting link without a readable port gives nothing to compare with, so the paste is
    // refused rather than let through.
    if (!waiting_port) return command::Message{std::string(paste_whole)};
    if (*waiting_port != *port) return command::Message{std::string(older_attempt)};

    const auto path = text.substr(slash);
    // deliver_pasted_address writes its path into the request line unescaped, so a space or line
    // break let through here would change that request.
    for (const char c : path)
        if (!is_path_character(c)) return command::Message{std::string(no_code)};
    if (!path.starts_with("/?code=") && !path.starts_with("/?error="))
        return command::Message{std::string(no_code)};

    return command::Paste{std::string(path), *port};
}

}  // namespace

HostCommand parse_input_line(std::string_view line, std::optional<std::string_view> pending_sign_in_url) {
    const auto text = encoding::trim_unicode_space(line);
    if (text.empty()) return command::Empty{};
    if (text == "stop") return command::Stop{};
    if (text == "release") return command::Release{};

    constexpr std::string_view claim = "claim";
    // `claim` alone gets in here too and fails as an empty name; `claimed` does not, and is
    // handled like a pasted address.
    if (text == claim || (text.starts_with(claim) && text.substr(claim.size()).starts_with(' '))) {
        auto name = valid_name(encoding::trim_unicode_space(text.substr(claim.size())));
        if (!name) return command::Message{std::string(bad_name)};
        return command::Claim{std::move(*name)};
    }

    if (!pending_sign_in_url) return command::Message{std::string(nothing_waiting)};
    return parse_pasted_address(text, *pending_sign_in_url);
}

}  // namespace lumenrift::share

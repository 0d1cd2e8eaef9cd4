/*
 * Builds the request that opens a WebSocket connection and judges the server's answer.
 * client_handshake turns the nonce into a key and, through accept_for_key, works out the value the
 * server has to return. response_head_size tells when the answer's head has arrived in full, and
 * check_handshake_answer then goes through that head line by line against the expected value.
 * Nothing is kept between the calls, so the caller holds on to the expected value.
 */
#include "encoding/websocket_handshake.hpp"

#include "encoding/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

namespace lumenrift::encoding::websocket {

namespace {

// Fixed by the protocol: both sides must append the same text, or their accept values would
// differ.
constexpr std::string_view key_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The casts matter: tolower does not accept the negative values that a signed char gives for bytes
// above 0x7F.
bool same_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // Text of blanks alone ends here, so the search from the back below is sure to find something.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// True when the comma-separated `list` holds `token`, in any letter case.
bool lists(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        // For the last entry `comma` is npos, and substr then takes all that is left.
        if (same_letters(trimmed(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// What the server said, fit for one log line: printable ASCII only, short.
std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text.substr(0, 80)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

}  // namespace

ClientHandshake client_handshake(std::string_view host_header, std::string_view target,
                                 const std::array<std::uint8_t, 16>& nonce) {
    // The 16 bytes become 24 characters, and it is this text, not the raw nonce, that is sent and
    // hashed.
    const auto key = encoding::base64_encode(nonce);
    std::string request;
    request.reserve(160 + host_header.size() + target.size());
    request.append("GET ").append(target).append(" HTTP/1.1\r\n");
    request.append("Host: ").append(host_header).append("\r\n");
    request.append("Upgrade: websocket\r\nConnection: Upgrade\r\n");
    request.append("Sec-WebSocket-Key: ").append(key).append("\r\n");
    request.append("Sec-WebSocket-Version: 13\r\n\r\n");
    return {std::move(request), accept_for_key(key)};
}

std::string accept_for_key(std::string_view key) {
    std::string input(key);
    input.append(key_guid);
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(input.data(), input.size(), digest.data(), &size, EVP_sha1(), nullptr);
    // SHA-1 fills 20 bytes of the larger buffer, so `size` limits the encoding to those, giving 28
    // characters.
    return encoding::base64_encode(std::span<const std::uint8_t>(digest.data(), size));
}

std::size_t response_head_size(std::string_view bytes) {
    const auto end = bytes.find("\r\n\r\n");
    // The 4 counts the empty line itself, so whatever follows the head begins at this offset.
    return end == std::string_view::npos ? 0 : end + 4;
}

// Needs a head that contains a line break, as one measured by response_head_size does.
std::optional<std::string> check_handshake_answer(std::string_view head, std::string_view expected_accept) {
    auto line_end = head.find("\r\n");
    const auto status_line = head.substr(0, line_end);
    // "HTTP/1.1 101 Switching Protocols"
    if (!status_line.starts_with("HTTP/1.1 ") || status_line.size() < 12)
        return "The relay's answer to the WebSocket handshake is not HTTP/1.1.";
    // "HTTP/1.1 " is 9 characters long, and the size check above ensures that three more follow.
    const auto code = status_line.substr(9, 3);
    // A space must follow the code, so "1010" is refused; a status line that ends right after
    // "101" is accepted.
    if (code != "101" || (status_line.size() > 12 && status_line[12] != ' ')) {
        return "The relay refused the WebSocket handshake: HTTP " + printable(trimmed(status_line.substr(9))) + ".";
    }

    bool upgrade = false;
    bool connection = false;
    bool accepted = false;
    head.remove_prefix(line_end + 2);
    // Stops at the empty line that ends the headers.
    while (!head.empty() && !head.starts_with("\r\n")) {
        line_end = head.find("\r\n");
        const auto line = head.substr(0, line_end);
        head.remove_prefix(line_end == std::string_view::npos ? head.size() : line_end + 2);
        const auto colon = line.find(':');
        // A line that starts with a blank would continue the header before it; such folding is
        // refused.
        if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t')
            return "The relay's answer to the WebSocket handshake has a malformed header.";
        const auto name = line.substr(0, colon);
        const auto value = trimmed(line.substr(colon + 1));
        if (same_letters(name, "Upgrade")) {
            // A repeated Upgrade or Connection header replaces the earlier verdict, so the last
            // one counts.
            upgrade = same_letters(value, "websocket");
        } else if (same_letters(name, "Connection")) {
            // Connection may list several tokens, as in "keep-alive, Upgrade", while Upgrade has
            // to be "websocket" alone.
            connection = lists(value, "upgrade");
        } else if (same_letters(name, "Sec-WebSocket-Accept")) {
            // Compared exactly, since letter case carries meaning in Base64.
            accepted = value == expected_accept;
            if (!accepted) return "The relay's WebSocket handshake answer carries the wrong key.";
        } else if (same_letters(name, "Sec-WebSocket-Extensions") || same_letters(name, "Sec-WebSocket-Protocol")) {
            // The request offers neither, so a server that names one would be using rules this
            // client does not follow.
            return "The relay's WebSocket handshake answer agrees to something that was not asked for.";
        }
    }
    if (!upgrade || !connection) return "The relay's answer to the WebSocket handshake does not upgrade the connection.";
    if (!accepted) return "The relay's WebSocket handshake answer carries no key.";
    return std::nullopt;
}

}  // namespace lumenrift::encoding::websocket

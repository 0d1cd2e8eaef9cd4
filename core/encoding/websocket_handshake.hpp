#pragma once
// The opening handshake of a WebSocket client (RFC 6455, section 4): the
// request, and the check of the server's answer. Only the headers the
// handshake needs are sent: no subprotocol, no extension, no product banner.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumenrift::encoding::websocket {

// The answer head is refused when it is longer than this.
inline constexpr std::size_t response_head_max = 8192;

struct ClientHandshake {
    std::string request;          // the whole HTTP request
    std::string expected_accept;  // the Sec-WebSocket-Accept the server must send
};

// `nonce`: 16 random bytes, the key of this handshake.
ClientHandshake client_handshake(std::string_view host_header, std::string_view target,
                                 const std::array<std::uint8_t, 16>& nonce);

// base64(SHA-1(key + the protocol's fixed GUID)).
std::string accept_for_key(std::string_view key);

// The size of the answer's head (through the empty line) at the start of
// `bytes`, or 0 while it is not complete.
std::size_t response_head_size(std::string_view bytes);

// Nothing when `head` accepts the upgrade; otherwise, in one line, why not.
std::optional<std::string> check_handshake_answer(std::string_view head, std::string_view expected_accept);

}  // namespace lumenrift::encoding::websocket

/*
 * Writes and parses the header of a binary frame, leaving the payload where it lies in the
 * message.
 */
#include "relay/binary_frame.hpp"

#include <cstring>

namespace lumenrift::devstack {

void write_frame_header(char* out, FrameKind kind, const std::array<std::uint8_t, 16>& id) {
    out[0] = static_cast<char>(kind);
    std::memcpy(out + 1, id.data(), id.size());
}

std::optional<BinaryFrame> read_binary_frame(std::string_view message) {
    // A message of exactly 17 bytes passes, with an empty payload.
    if (message.size() < frame_header_size) return std::nullopt;
    const auto kind = static_cast<std::uint8_t>(message[0]);
    if (kind < 1 || kind > 3) return std::nullopt;
    BinaryFrame frame{static_cast<FrameKind>(kind), {}, message.substr(frame_header_size)};
    constexpr std::string_view digits = "0123456789abcdef";
    for (std::size_t i = 0; i < 16; ++i) {
        const auto byte = static_cast<std::uint8_t>(message[1 + i]);
        // High half first: byte 0x3f becomes '3', then 'f'.
        frame.conn_text[2 * i] = digits[byte >> 4];
        frame.conn_text[2 * i + 1] = digits[byte & 0x0f];
    }
    return frame;
}

}  // namespace lumenrift::devstack

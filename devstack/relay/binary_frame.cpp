#include "relay/binary_frame.hpp"

#include "encoding/hex.hpp"

#include <cstring>
#include <span>

namespace lumenrift::devstack {

void write_frame_header(char* out, FrameKind kind, const std::array<std::uint8_t, 16>& id) {
    out[0] = static_cast<char>(kind);
    std::memcpy(out + 1, id.data(), id.size());
}

std::optional<BinaryFrame> read_binary_frame(std::string_view message) {
    if (message.size() < frame_header_size) return std::nullopt;
    const auto kind = static_cast<std::uint8_t>(message[0]);
    if (kind < 1 || kind > 3) return std::nullopt;
    const auto* id = reinterpret_cast<const std::uint8_t*>(message.data() + 1);
    return BinaryFrame{static_cast<FrameKind>(kind), encoding::hex_lower(std::span(id, 16)),
                       message.substr(frame_header_size)};
}

}  // namespace lumenrift::devstack

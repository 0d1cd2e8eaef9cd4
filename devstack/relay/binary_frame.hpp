#pragma once
// Binary frames between relay and agent: one kind byte, the 16-byte id of the
// connection or peer, then the payload up to the end of the message.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumenrift::devstack {

enum class FrameKind : std::uint8_t { player = 1, datagram = 2, voice = 3 };

inline constexpr std::size_t frame_header_size = 17;

// Fills the first frame_header_size bytes at `out`.
void write_frame_header(char* out, FrameKind kind, const std::array<std::uint8_t, 16>& id);

struct BinaryFrame {
    FrameKind kind;
    // The id as lowercase hexadecimal, held here: looking the conn up takes
    // no allocation per frame.
    std::array<char, 32> conn_text;
    std::string_view payload;  // points into the message

    std::string_view conn() const { return {conn_text.data(), conn_text.size()}; }
};

// Nothing when the message is shorter than a header or of an unknown kind.
std::optional<BinaryFrame> read_binary_frame(std::string_view message);

}  // namespace lumenrift::devstack

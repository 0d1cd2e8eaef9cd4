#pragma once
// How a socket target's input becomes a peer's byte stream. Byte 0 shapes
// it; the rest is the stream, byte for byte, so that seeds and dictionary
// words are frames as they travel.
//
//   bits 0-2  how the stream is cut for writing: at once, or in pieces of
//             1, 2, 3, 5, 8, 64 or 700 bytes (the first pieces only; the
//             rest goes at once), the peer waiting a few turns after each
//   bit 3     a long tail of 'a' bytes follows the stream, for payloads that
//             arrive while they are being read
//   bits 4-7  left to the target

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::fuzz {

struct StreamScript {
    std::uint8_t target_bits = 0;  // bits 4-7 of byte 0, shifted down
    std::string stream;
    std::vector<std::string_view> pieces;  // of `stream`, in order
};

// Nothing for an empty input.
bool read_script(const std::uint8_t* data, std::size_t size, StreamScript& script);

// Long enough that the rest of a payload is read straight into the message.
inline constexpr std::size_t tail_size = 70'000;

}  // namespace lumenrift::fuzz

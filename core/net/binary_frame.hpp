#pragma once
// Binary frames between agent and relay: one kind byte, the 16-byte binary id
// of the connection or datagram peer, then the payload up to the end of the
// message. Only connections whose relay id is 32 lowercase hexadecimal
// characters have a binary id; all others stay on text messages. Both ends
// (the agent and the devstack's relay) read and write them with this.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumenrift::net {

using BinaryId = std::array<std::uint8_t, 16>;

inline constexpr std::uint8_t binary_kind_player_data = 1;
inline constexpr std::uint8_t binary_kind_datagram = 2;
inline constexpr std::uint8_t binary_kind_voice_datagram = 3;
inline constexpr std::size_t binary_header_size = 17;

// Why a received frame's layout was refused.
inline constexpr std::string_view binary_bad_header = "too short, or an unknown kind";

std::optional<BinaryId> binary_id_of(std::string_view conn);
// The 32 lowercase hexadecimal characters naming `id`.
std::string conn_of(const BinaryId& id);

// The whole frame in one allocation.
std::vector<std::uint8_t> build_binary_frame(std::uint8_t kind, const BinaryId& id, std::span<const std::uint8_t> payload);

// Writes the header into the first binary_header_size bytes of `frame`,
// which were kept free for it: the payload behind it is not moved.
void write_binary_header(char* frame, std::uint8_t kind, const BinaryId& id);

// A frame that passed the layout check. `payload` borrows from the received
// message; it may be empty.
struct BinaryFrame {
    std::uint8_t kind = 0;
    // The id as lowercase hexadecimal, held here: looking the connection up
    // takes no allocation per frame.
    std::array<char, 32> conn_text{};
    std::span<const std::uint8_t> payload;

    std::string_view conn() const { return {conn_text.data(), conn_text.size()}; }
};
struct BinaryRejected {
    std::string_view reason;
};
using BinaryInput = std::variant<BinaryFrame, BinaryRejected>;

BinaryInput parse_binary_frame(std::span<const std::uint8_t> message);

}  // namespace lumenrift::net

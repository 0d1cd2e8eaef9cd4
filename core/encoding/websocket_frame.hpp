#pragma once
// WebSocket frames (RFC 6455, section 5). The agent, a client, reads the
// relay's unmasked frames and writes masked ones; the devstack's relay, a
// server, the other way round. No extension is ever agreed, so no reserved
// bit may be set.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace lumenrift::encoding::websocket {

enum class Opcode : std::uint8_t {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA,
};

constexpr bool is_control(Opcode opcode) { return (static_cast<std::uint8_t>(opcode) & 0x8) != 0; }

// A control frame carries at most this many payload bytes.
inline constexpr std::size_t control_payload_max = 125;
// The largest header: 2 bytes, an 8-byte length and a 4-byte mask.
inline constexpr std::size_t header_max = 14;

struct FrameHeader {
    bool fin = false;
    Opcode opcode = Opcode::continuation;
    std::uint64_t length = 0;  // payload bytes
    std::size_t size = 0;      // header bytes
    std::array<std::uint8_t, 4> mask{};  // a client's frames only
};

enum class HeaderStatus { complete, incomplete, bad };

struct HeaderParse {
    HeaderStatus status = HeaderStatus::incomplete;
    FrameHeader header;
    const char* error = nullptr;  // for `bad`: what is wrong, as one line
};

// The header at the start of `bytes`, a frame from a server. `bad` for
// reserved bits, a mask, an unknown opcode, a control frame that is cut in
// pieces or too long, and a length in more bytes than it needs.
HeaderParse parse_server_header(std::span<const std::uint8_t> bytes);
// The same for a frame from a client, which must be masked.
HeaderParse parse_client_header(std::span<const std::uint8_t> bytes);

// The header of one whole (unfragmented) client frame of `length` payload
// bytes, masked with `mask`; returns how many bytes of `out` it took.
std::size_t write_client_header(std::array<std::uint8_t, header_max>& out, Opcode opcode, std::uint64_t length,
                                std::array<std::uint8_t, 4> mask);

// The header of one whole server frame (unmasked).
std::size_t write_server_header(std::array<std::uint8_t, header_max>& out, Opcode opcode, std::uint64_t length);

// XORs `bytes` in place with the mask, the first byte with mask[0].
void apply_mask(std::span<std::uint8_t> bytes, std::array<std::uint8_t, 4> mask);
// The mask for the payload's bytes from `offset` on.
std::array<std::uint8_t, 4> mask_from(std::array<std::uint8_t, 4> mask, std::uint64_t offset);
// Copies `from` to `to` (at least as long) masked, in one pass.
void copy_masked(std::span<const std::uint8_t> from, std::uint8_t* to, std::array<std::uint8_t, 4> mask);

// The payload of a close frame with `code` (1000 for a normal close).
std::string close_payload(std::uint16_t code);

}  // namespace lumenrift::encoding::websocket

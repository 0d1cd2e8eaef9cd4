#pragma once
// Writes WebSocket frames, each whole (never in pieces): a client's masked
// with a fresh key each, drawn from the system's generator in bulk; a
// server's as they are. It does no I/O: the connection above hands the
// header and the payload to the system.

#include "encoding/websocket_frame.hpp"
#include "net/role.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lumenrift::net {

// The header of one frame as it goes out, and the key its payload is masked with.
struct FrameHead {
    std::array<std::uint8_t, encoding::websocket::header_max> bytes{};
    std::size_t size = 0;
    std::array<std::uint8_t, 4> mask{};  // a client's frames only

    std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
};

class FrameWriter {
public:
    // `role`: this side.
    explicit FrameWriter(Role role) : role_(role) {}

    // The header of a frame of `payload` and the payload masked in place,
    // as far as this side masks.
    FrameHead seal(encoding::websocket::Opcode opcode, std::span<std::uint8_t> payload);
    // Takes back what `seal` did to a payload that is not sent after all.
    void unseal(const FrameHead& head, std::span<std::uint8_t> payload) const;
    // The header of a frame of `length` bytes whose payload is masked by
    // the caller as it copies it (a client's), or not at all (a server's).
    FrameHead head(encoding::websocket::Opcode opcode, std::uint64_t length);
    // The header, then the payload masked as it is copied, at `out`, which
    // has room for header_max bytes more than the payload; returns the size.
    std::size_t stage(encoding::websocket::Opcode opcode, std::span<const std::uint8_t> payload, std::uint8_t* out);

private:
    std::array<std::uint8_t, 4> next_mask();

    Role role_;
    std::array<std::uint8_t, 256> masks_{};
    std::size_t mask_at_ = masks_.size();
};

}  // namespace lumenrift::net

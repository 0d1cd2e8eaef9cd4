#pragma once

#include "tunnel/relay_socket.hpp"

#include <chrono>
#include <cstdint>

namespace lumenrift::tunnel {

// Which turn a frame waits for: the relay's own messages first, then
// datagrams, then the players' streams by turns.
enum class Lane : std::uint8_t { control, datagram, stream };

// One frame for a session's writer.
struct WriterItem {
    OutgoingFrame frame;
    // Bytes of player data in this frame that count towards the relay backlog;
    // taken off once written, whatever the outcome.
    std::uint64_t counted = 0;
    Lane lane = Lane::control;
    // The player connection (its seq) of a stream frame.
    std::uint64_t stream = 0;
    // When a datagram was queued: one that waited too long is not sent.
    std::chrono::steady_clock::time_point queued_at{};
};

// Bytes of a frame on the wire, headers aside.
inline std::size_t payload_size(const OutgoingFrame& frame) {
    return frame.kind == FrameKind::binary ? frame.bytes.size() : frame.text.size();
}

}  // namespace lumenrift::tunnel

#pragma once
// Everything a tunnel task waits for arrives on its one inbox, so the task
// waits on a single queue in arrival order. Items that belong to an attempt,
// a wait or a session carry its tag; once that has ended, they are stale and
// dropped.

#include "tunnel/binary_frame.hpp"
#include "tunnel/relay_socket.hpp"
#include "tunnel/tunnel_handle.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

namespace lumenrift::tunnel {

// The relay's id of a player connection or datagram peer and the sequence
// number the session gave it. Shared by the task and its items, so that an
// item carries no copy of the id.
struct Origin {
    std::string conn;
    std::uint64_t seq = 0;
};
using OriginRef = std::shared_ptr<const Origin>;

// Room kept in front of every payload read from a local server: the binary
// frame header is written there, so the payload is not copied again.
inline constexpr std::size_t payload_headroom = binary_header_size;

// `size` bytes of `data` behind the headroom, in one allocation.
inline std::string with_headroom(const char* data, std::size_t size) {
    std::string bytes;
    bytes.reserve(payload_headroom + size);
    bytes.append(payload_headroom, '\0');
    bytes.append(data, size);
    return bytes;
}

// The payload of a buffer made by with_headroom.
inline std::span<const std::uint8_t> payload_of(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()) + payload_headroom, bytes.size() - payload_headroom};
}

namespace input {

// From the owner's command queue; `closed` when that queue closed.
struct Command {
    TunnelCommand command;
    bool closed = false;
};
struct AttemptDone {
    std::uint64_t tag = 0;
    Status outcome;
};
// A connect limit, the end of a reconnect wait or a ping tick.
struct TimerFired {
    std::uint64_t tag = 0;
};
// One message (or the end) from the relay; `bytes` is the connection's read
// buffer, handed back to the reader once handled.
struct RelayRead {
    std::uint64_t tag = 0;
    ReadOutcome outcome;
    std::string bytes;
};
// The writer failed or ran out of time.
struct RelayBroken {
    std::uint64_t tag = 0;
};

// Bytes a local server sent to a player: `bytes` holds the headroom, then
// the payload.
struct PlayerData {
    std::uint64_t tag = 0;
    OriginRef from;
    std::string bytes;
};
// The local side of a player connection ended.
struct PlayerClosed {
    std::uint64_t tag = 0;
    OriginRef from;
};
// One datagram from a local server to a peer: headroom, then the datagram.
struct DatagramData {
    std::uint64_t tag = 0;
    OriginRef from;
    std::string bytes;
    bool voice = false;
};
// A datagram peer's task ended by itself.
struct DatagramClosed {
    std::uint64_t tag = 0;
    OriginRef from;
    bool voice = false;
};

}  // namespace input

using TunnelInput = std::variant<input::Command, input::AttemptDone, input::TimerFired, input::RelayRead,
                                 input::RelayBroken, input::PlayerData, input::PlayerClosed, input::DatagramData,
                                 input::DatagramClosed>;

}  // namespace lumenrift::tunnel

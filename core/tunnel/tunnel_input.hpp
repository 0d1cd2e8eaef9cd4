#pragma once
// What a tunnel's connect loop and session wait for arrives on one inbox, in
// arrival order: the owner's commands and the ends of attempts, waits and
// connections. Relay frames and player data do not pass through it: they are
// handled where they are read. Items that belong to an attempt, a wait or a
// session carry its tag; once that has ended, they are stale and dropped.

#include "tunnel/binary_frame.hpp"
#include "tunnel/relay_socket.hpp"
#include "tunnel/tunnel_handle.hpp"

#include <cstdint>
#include <variant>

namespace lumenrift::tunnel {

// Room kept in front of every payload read from a local server: the binary
// frame header is written there, so the payload is not copied again.
inline constexpr std::size_t payload_headroom = binary_header_size;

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
// The relay connection ended or the session must register again; what
// there was to say about it has been said.
struct RelayEnded {
    std::uint64_t tag = 0;
};
// The writer failed or ran out of time.
struct RelayBroken {
    std::uint64_t tag = 0;
};

}  // namespace input

using TunnelInput =
    std::variant<input::Command, input::AttemptDone, input::TimerFired, input::RelayEnded, input::RelayBroken>;

}  // namespace lumenrift::tunnel

#pragma once
// Everything a tunnel task waits for arrives on its one inbox, so the task
// waits on a single queue in arrival order. Items that belong to an attempt,
// a wait or a session carry its tag; once that has ended, they are stale and
// dropped.

#include "tunnel/relay_socket.hpp"
#include "tunnel/tunnel_handle.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace lumenrift::tunnel {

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

}  // namespace input

// Player and datagram items join this list when players are carried.
using TunnelInput =
    std::variant<input::Command, input::AttemptDone, input::TimerFired, input::RelayRead, input::RelayBroken>;

}  // namespace lumenrift::tunnel

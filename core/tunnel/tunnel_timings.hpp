#pragma once
// Every duration of the relay engine in one place, and the one memory budget
// that tests shrink. The program always runs with these values; tests hand
// shorter (and smaller) ones to run_tunnel.

#include "net/relay_limits.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace lumenrift::tunnel {

struct TunnelTimings {
    // One connect attempt (resolve, TCP, TLS, WebSocket handshake) when another
    // relay URL is left to try, and for the last one.
    std::chrono::milliseconds failover_connect_limit{5'000};
    std::chrono::milliseconds last_connect_limit{15'000};
    // The reconnect wait counts in these units: 1, 2, 4, 8, then at most 15.
    // The log line shows the count, which is whole seconds with the real unit.
    std::chrono::milliseconds backoff_unit{1'000};
    // First ping this long after the session started, then at this period.
    std::chrono::milliseconds ping_interval{15'000};
    // A write during which the relay takes nothing for this long means it
    // stalled; one that keeps taking bytes, however slowly, has not.
    std::chrono::milliseconds send_limit{30'000};
    // Closing the WebSocket when a session ends.
    std::chrono::milliseconds close_limit{2'000};
    // Quiet time after a warning about a bad binary frame.
    std::chrono::milliseconds binary_log_quiet{30'000};
    // Connecting a player to the local server.
    std::chrono::milliseconds local_connect_limit{10'000};
    // A player paused for its share of what waits for the relay is
    // disconnected once the relay has taken nothing for this long. A local server that takes
    // nothing for this long after its player ended loses its connection too.
    std::chrono::milliseconds stall_limit{30'000};
    // A local server that takes nothing of what waits for it for this long
    // no longer holds the relay reader back.
    std::chrono::milliseconds local_drain_limit{500};
    // A datagram from a local server that waited this long for the relay is
    // dropped: a game has no use for it any more.
    std::chrono::milliseconds datagram_max_wait{50};
    // A datagram peer with nothing in either direction for this long ends.
    std::chrono::milliseconds datagram_idle_limit{60'000};
    // Bytes queued for the local servers of one tunnel, open and closed
    // players together, beyond which closed players whose servers still had
    // bytes to take are let go, the one closed longest ago first, then open
    // players whose servers stopped taking bytes, the one most behind first.
    std::uint64_t local_memory_budget = 67'108'864;
};

inline constexpr unsigned backoff_first = 1;
inline constexpr unsigned backoff_max = 15;
using net::max_relay_message;

}  // namespace lumenrift::tunnel

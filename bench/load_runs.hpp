#pragma once
// The three measurements of tunnel_load, each against one port: the tunnel's
// public port or the local server directly. Each fails with a one-line
// message when a connection breaks, a byte is wrong, or time runs out.

#include "result.hpp"

#include <cstddef>
#include <cstdint>

namespace lumenrift::bench {

// One connection pushing `bytes` to the sink; seconds until the sink
// confirmed the last byte.
Result<double> measure_push(std::uint16_t port, std::uint64_t bytes);

struct RoundTrips {
    double p50_us = 0;
    double p99_us = 0;
};
// `count` round trips of `size` bytes through the echo, one at a time.
Result<RoundTrips> measure_round_trips(std::uint16_t port, std::size_t count, std::size_t size);

// `players` connections at once, each echoing `bytes` of its own, every byte
// compared; seconds until the last player got all of its bytes back.
Result<double> measure_players(std::uint16_t port, std::size_t players, std::size_t bytes);

}  // namespace lumenrift::bench

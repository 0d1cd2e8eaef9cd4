#pragma once
// How fast the relay connection takes bytes while it is the narrow part, and
// what follows from that: how much the system may keep unsent, and how large
// a player's frame may be. Whatever goes next waits behind both, so each is
// kept to a few milliseconds of the connection's own pace: on a fast path
// they stay large (few system calls per byte), on a home uplink small.

#include <chrono>
#include <cstddef>

namespace lumenrift::net {

class RelayPace {
public:
    using Clock = std::chrono::steady_clock;

    // A write handed `bytes` to the system; `waited`: it had to wait for room.
    // True when the unsent limit changed and is to be applied to the socket.
    bool wrote(std::size_t bytes, bool waited, Clock::time_point now);

    // What the system may keep unsent.
    std::size_t unsent_limit() const { return unsent_limit_; }
    // The most payload bytes a player's frame should carry now.
    std::size_t frame_size() const { return frame_size_; }

    // Over how long the pace is measured.
    static constexpr std::chrono::milliseconds window{50};
    // The wire time that the unsent bytes and a frame each stand for.
    static constexpr std::chrono::microseconds wait_each{2'500};
    static constexpr std::size_t smallest = 4'096;
    static constexpr std::size_t largest_unsent = 65'536;
    static constexpr std::size_t largest_frame = 32'768;

private:
    bool backed_up_ = false;
    Clock::time_point window_start_{};
    Clock::time_point last_wait_{};
    std::size_t window_bytes_ = 0;
    std::size_t unsent_limit_ = largest_unsent;
    std::size_t frame_size_ = largest_frame;
};

}  // namespace lumenrift::net

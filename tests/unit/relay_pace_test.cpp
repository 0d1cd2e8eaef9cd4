// How large frames and the system's unsent bytes may be at the relay
// connection's pace: a few milliseconds of the wire each.

#include "net/relay_pace.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace lumenrift {
namespace {

using namespace std::chrono_literals;
using net::RelayPace;

const auto pace_start = std::chrono::steady_clock::time_point{} + 1h;

struct PaceCase {
    const char* what;
    std::size_t bytes_per_ms;  // what the backed-up connection takes
    std::size_t frame_size;
    std::size_t unsent_limit;
};

TEST(RelayPace, FramesAndUnsentBytesFollowTheConnectionsPace) {
    const PaceCase cases[] = {
        {"a 20 Mbit/s uplink", 2'500, 6'250, 6'250},
        {"a 0.5 Mbit/s uplink: never below the smallest", 64, RelayPace::smallest, RelayPace::smallest},
        {"a fast path: never above the largest", 1'000'000, RelayPace::largest_frame, RelayPace::largest_unsent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RelayPace pace;
        EXPECT_EQ(pace.frame_size(), RelayPace::largest_frame);
        bool applied = false;
        // Writes that each waited for room, one a millisecond.
        for (int ms = 0; ms <= 60; ++ms) applied |= pace.wrote(c.bytes_per_ms, true, pace_start + std::chrono::milliseconds(ms));
        // Within the one write that opened the window.
        EXPECT_NEAR(static_cast<double>(pace.frame_size()), static_cast<double>(c.frame_size), 0.03 * c.frame_size);
        EXPECT_NEAR(static_cast<double>(pace.unsent_limit()), static_cast<double>(c.unsent_limit),
                    0.03 * c.unsent_limit);
        EXPECT_EQ(applied, c.unsent_limit != RelayPace::largest_unsent);
    }
}

TEST(RelayPace, FramesGrowAgainOnceTheConnectionKeepsUp) {
    RelayPace pace;
    for (int ms = 0; ms <= 60; ++ms) pace.wrote(2'500, true, pace_start + std::chrono::milliseconds(ms));
    ASSERT_LT(pace.frame_size(), RelayPace::largest_frame);
    // A write that found room right after waiting is no sign yet.
    pace.wrote(2'500, false, pace_start + 61ms);
    EXPECT_LT(pace.frame_size(), RelayPace::largest_frame);
    pace.wrote(2'500, false, pace_start + 61ms + RelayPace::window + 1ms);
    EXPECT_EQ(pace.frame_size(), RelayPace::largest_frame);
}

}  // namespace
}  // namespace lumenrift

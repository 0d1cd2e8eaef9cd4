// The frames waiting for one agent's WebSocket writer: the order of its
// lanes and of the players' turns, who is held back, the datagrams' bound
// and age, and the buffers the writer gives back.

#include "relay/agent_outbox.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace lumenrift::devstack {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t KiB = 1024;

// A frame that says whose it is: "<label>:" then filler up to `size` bytes.
OutFrame labelled(const std::string& label, std::size_t size) {
    std::string bytes = label + ":";
    bytes.resize(std::max(size, bytes.size()), '.');
    return OutFrame{std::move(bytes), true};
}

std::string label_of(const OutFrame& frame) { return frame.bytes.substr(0, frame.bytes.find(':')); }

// An outbox on a context of its own, with a clock the test moves, and
// writers that take frames one at a time, as if each were written at once.
struct Outbox {
    explicit Outbox(OutboxLimits limits = {}) : outbox(context.get_executor(), limits, room, [this] { return now; }) {}
    ~Outbox() {
        outbox.close();
        settle();
    }

    // Runs whatever is ready, never waiting.
    void settle() {
        context.restart();
        while (context.poll() > 0) {
        }
    }

    // A writer that takes up to `count` frames, waiting for more while it
    // has fewer; returns the frames it took by the time nothing is ready.
    std::vector<OutFrame> take(std::size_t count) {
        const auto start = taken.size();
        boost::asio::co_spawn(
            context,
            [this, count]() -> boost::asio::awaitable<void> {
                for (std::size_t n = 0; n < count; ++n) {
                    const auto before = taken.size();
                    co_await outbox.next(taken, 1, 1);
                    if (taken.size() == before) break;
                    outbox.written(taken.back().bytes.size());
                }
            },
            boost::asio::detached);
        settle();
        return {taken.begin() + static_cast<std::ptrdiff_t>(start), taken.end()};
    }
    std::vector<std::string> take_labels(std::size_t count) {
        std::vector<std::string> labels;
        for (const auto& frame : take(count)) labels.push_back(label_of(frame));
        return labels;
    }
    // Everything that waits, then the end.
    std::vector<std::string> drain() {
        outbox.close();
        return take_labels(SIZE_MAX);
    }

    boost::asio::io_context context;
    runtime::Wakeup room{context.get_executor()};
    AgentOutbox::Clock::time_point now{};
    AgentOutbox outbox;
    std::vector<OutFrame> taken;  // by the writers, in order
};

TEST(RelayOutbox, FramesComeOutInOrderAndTheLimitCountsUntilWritten) {
    boost::asio::io_context context;
    runtime::Wakeup room(context.get_executor());
    AgentOutbox outbox(context.get_executor(), OutboxLimits{.backlog = 10}, room);
    outbox.push_control_text("123456");
    outbox.push_control(OutFrame{"abcdef", true});
    EXPECT_TRUE(outbox.over_limit());
    outbox.close();
    outbox.push_control_text("after the close");

    std::vector<OutFrame> out;
    std::vector<bool> over_after;
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            // One at a time, so that the limit is seen after each.
            for (;;) {
                const auto before = out.size();
                co_await outbox.next(out, 1, 64 * KiB);
                if (out.size() == before) break;
                over_after.push_back(outbox.written(out.back().bytes.size()));
            }
        },
        boost::asio::detached);
    context.run();

    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bytes, "123456");
    EXPECT_FALSE(out[0].binary);
    EXPECT_EQ(out[1].bytes, "abcdef");
    EXPECT_TRUE(out[1].binary);
    // Back under the limit once the first frame was written, not before or again.
    EXPECT_EQ(over_after, (std::vector<bool>{true, false}));
    EXPECT_FALSE(outbox.over_limit());
}

TEST(RelayOutbox, ABatchStopsAtItsFramesOrOnceItHoldsItsBytes) {
    Outbox box;
    for (int i = 0; i < 8; ++i) box.outbox.push_stream("a", labelled("a" + std::to_string(i), 32 * KiB));
    for (int i = 0; i < 40; ++i) box.outbox.push_control_text("c");
    std::vector<std::size_t> sizes;
    std::string last;
    boost::asio::co_spawn(
        box.context,
        [&]() -> boost::asio::awaitable<void> {
            for (const std::size_t most : {16, 64}) {
                std::vector<OutFrame> batch;
                co_await box.outbox.next(batch, most, 40 * KiB);
                sizes.push_back(batch.size());
                last = label_of(batch.back());
            }
        },
        boost::asio::detached);
    box.settle();
    // 16 messages of a byte; then the other 24 and the player frames that
    // reach the 40 KiB.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{16, 26}));
    EXPECT_EQ(last, "a1");
}

// A player with one small frame waiting is written next, not behind the
// megabytes of others that stayed busy.
TEST(RelayOutbox, ASmallFrameBehindMegabytesOfOtherConnectionsIsNext) {
    struct Case {
        const char* name;
        std::size_t frame_size;  // of the busy ones
    };
    const Case cases[] = {{"BehindLargeFrames", 32 * KiB}, {"BehindManySmallOnes", 1 * KiB}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outbox box;
        const std::size_t frames = 4 * 1024 * KiB / c.frame_size;
        for (const char* busy : {"busy1", "busy2", "busy3"}) {
            for (std::size_t i = 0; i < frames; ++i) box.outbox.push_stream(busy, labelled(busy, c.frame_size));
        }
        // Past their first turns: all of them stayed busy.
        EXPECT_EQ(box.take(100).size(), 100u);
        box.outbox.push_stream("quiet", labelled("quiet", 100));
        EXPECT_EQ(box.take_labels(1), (std::vector<std::string>{"quiet"}));
        // Busy again later, it is fresh again.
        box.take(100);
        box.outbox.push_stream("quiet", labelled("quiet", 100));
        EXPECT_EQ(box.take_labels(1), (std::vector<std::string>{"quiet"}));
        EXPECT_EQ(box.drain().size(), 3 * frames - 200);
        EXPECT_EQ(box.outbox.queued(), 0u);
    }
}

// Connections with frames of different sizes get equal bytes per round,
// and each gets its own frames in order.
TEST(RelayOutbox, TurnsAreWeightedByBytesAndEachConnectionKeepsItsOrder) {
    Outbox box;
    const std::map<std::string, std::size_t> frame_size{{"a", 32 * KiB}, {"b", 1 * KiB}, {"c", 5000}};
    std::map<std::string, std::size_t> count;
    for (const auto& [conn, size] : frame_size) {
        count[conn] = 2 * 1024 * KiB / size;
        for (std::size_t i = 0; i < count[conn]; ++i) box.outbox.push_stream(conn, labelled(conn + std::to_string(i), size));
        EXPECT_EQ(box.outbox.queued(conn), count[conn] * size);
    }

    std::map<std::string, std::size_t> bytes, next_index;
    std::size_t taken = 0;
    bool halfway_seen = false;
    for (const auto& frame : box.take(SIZE_MAX)) {
        const auto label = label_of(frame);
        const auto conn = label.substr(0, 1);
        EXPECT_EQ(label, conn + std::to_string(next_index[conn]++)) << "out of order";
        bytes[conn] += frame.bytes.size();
        taken += frame.bytes.size();
        if (!halfway_seen && taken >= 3 * 1024 * KiB) {
            // Halfway through: each had a third of what went, a turn and a
            // frame apart at most.
            halfway_seen = true;
            for (const auto& [c, size] : frame_size)
                EXPECT_NEAR(static_cast<double>(bytes[c]), taken / 3.0, 2.0 * StreamTurns::quantum + 32 * KiB) << c;
        }
    }
    EXPECT_TRUE(halfway_seen);
    for (const auto& [conn, size] : frame_size) EXPECT_EQ(next_index[conn], count[conn]) << conn;
    EXPECT_EQ(box.outbox.queued(), 0u);
}

TEST(RelayOutbox, ACloseNeverOvertakesItsConnectionsData) {
    Outbox box;
    for (int i = 0; i < 4; ++i) box.outbox.push_stream("a", labelled("a" + std::to_string(i), 32 * KiB));
    box.outbox.push_stream("w", labelled("w0", 100));
    EXPECT_EQ(box.take_labels(2), (std::vector<std::string>{"a0", "w0"}));
    box.outbox.push_close("a", "a-close:");  // a still has three frames waiting
    box.outbox.push_close("b", "b-close:");  // b never had any
    box.outbox.push_close("w", "w-close:");  // w's only frame is written already
    EXPECT_EQ(box.drain(), (std::vector<std::string>{"b-close", "w-close", "a1", "a2", "a3", "a-close"}));
}

TEST(RelayOutbox, ControlGoesBeforeDatagramsAndDatagramsBeforeStreams) {
    Outbox box;
    box.outbox.push_stream("a", labelled("a", 100));
    box.outbox.push_datagram(labelled("d1", 100));
    box.outbox.push_control(labelled("c1", 100));
    box.outbox.push_stream("b", labelled("b", 100));
    box.outbox.push_datagram(labelled("d2", 100));
    box.outbox.push_control(labelled("c2", 100));
    EXPECT_EQ(box.drain(), (std::vector<std::string>{"c1", "c2", "d1", "d2", "a", "b"}));
}

TEST(RelayOutbox, DatagramsBeyondTheirBoundDropTheOldest) {
    Outbox box(OutboxLimits{.datagram_bytes = 10'000});
    box.outbox.push_stream("a", labelled("a", 50 * KiB));
    for (int i = 0; i < 25; ++i) box.outbox.push_datagram(labelled("d" + std::to_string(i), 1000));
    EXPECT_EQ(box.outbox.datagrams_queued(), 10'000u);
    EXPECT_EQ(box.outbox.queued(), 50 * KiB + 10'000u);
    std::vector<std::string> expected;
    for (int i = 15; i < 25; ++i) expected.push_back("d" + std::to_string(i));
    expected.push_back("a");
    EXPECT_EQ(box.drain(), expected);
    EXPECT_EQ(box.outbox.queued(), 0u);
}

TEST(RelayOutbox, ADatagramThatWaitedTooLongIsDroppedWhenItsTurnComes) {
    Outbox box(OutboxLimits{.datagram_max_wait = 50ms});
    box.outbox.push_datagram(labelled("old", 100));
    box.now += 30ms;
    box.outbox.push_datagram(labelled("young", 100));
    box.now += 21ms;  // "old" waited 51 ms, "young" 21
    EXPECT_EQ(box.take_labels(1), (std::vector<std::string>{"young"}));
    EXPECT_EQ(box.outbox.queued(), 0u) << "the dropped datagram is still counted";

    // Only stale datagrams wait: the writer waits on for a frame to send.
    box.outbox.push_datagram(labelled("stale", 100));
    box.now += 1s;
    box.outbox.push_stream("a", labelled("a", 100));
    EXPECT_EQ(box.take_labels(1), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(box.drain().empty());
}

// While the backlog is over its limit, only a player whose own bytes are over
// its share of the limit among the busy ones is held back.
TEST(RelayOutbox, OnlyAPlayerOverItsShareIsHeldBack) {
    struct Case {
        const char* name;
        std::size_t a, b;  // KiB waiting of players a and b
        bool a_may, b_may;
    };
    const Case cases[] = {
        {"UnderTheLimitAllRead", 90, 0, true, true},
        {"TheBusyOneIsHeldTheQuietOneReads", 150, 10, false, true},
        {"TwoOverTheirShareAreBothHeld", 60, 60, false, false},
        {"OneOverItsShareOneUnder", 60, 45, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outbox box(OutboxLimits{.backlog = 100 * KiB});
        if (c.a > 0) box.outbox.push_stream("a", labelled("a", c.a * KiB));
        if (c.b > 0) box.outbox.push_stream("b", labelled("b", c.b * KiB));
        EXPECT_EQ(box.outbox.may_take("a"), c.a_may);
        EXPECT_EQ(box.outbox.may_take("b"), c.b_may);
        EXPECT_TRUE(box.outbox.may_take("idle")) << "a player with nothing waiting is never held";
    }
}

// A held player is woken as soon as it may read again: when its own bytes
// went to the writer, or when the others' did and its share grew.
TEST(RelayOutbox, AHeldPlayerIsWokenAsSoonAsItMayReadAgain) {
    Outbox box(OutboxLimits{.backlog = 100 * KiB});
    for (int i = 0; i < 6; ++i) box.outbox.push_stream("a", labelled("a", 20 * KiB));
    for (int i = 0; i < 3; ++i) box.outbox.push_stream("b", labelled("b", 20 * KiB));
    ASSERT_FALSE(box.outbox.may_take("a"));
    ASSERT_FALSE(box.outbox.may_take("b"));

    std::map<std::string, bool> woken;
    const auto reader = [&](std::string conn) -> boost::asio::awaitable<void> {
        while (!box.outbox.may_take(conn)) co_await box.room.wait();
        woken[conn] = true;
    };
    boost::asio::co_spawn(box.context, reader("a"), boost::asio::detached);
    boost::asio::co_spawn(box.context, reader("b"), boost::asio::detached);
    box.settle();
    ASSERT_TRUE(woken.empty());

    // Frame by frame: a player that may read has been woken by then.
    for (int i = 0; i < 9; ++i) {
        box.take(1);
        const std::size_t busy = (box.outbox.queued("a") > 0 ? 1 : 0) + (box.outbox.queued("b") > 0 ? 1 : 0);
        for (const char* conn : {"a", "b"}) {
            if (woken[conn]) continue;
            const bool may = !box.outbox.over_limit() || box.outbox.queued(conn) <= 100 * KiB / std::max<std::size_t>(busy, 1);
            EXPECT_FALSE(may) << conn << " may read after " << i + 1 << " frames but was not woken";
        }
    }
    EXPECT_TRUE(woken["a"] && woken["b"]);
}

TEST(RelayOutbox, LargeBuffersGivenBackAreHandedOutAgain) {
    Outbox box;
    auto& outbox = box.outbox;
    EXPECT_EQ(outbox.spare_buffer().capacity(), std::string().capacity()) << "nothing was given back yet";

    std::string large(32 * 1024 + 17, 'x');
    const char* const storage = large.data();
    outbox.give_back(std::string(100, 'y'));  // too small to be worth keeping
    outbox.give_back(std::move(large));
    const std::string spare = outbox.spare_buffer();
    EXPECT_EQ(spare.data(), storage);
    EXPECT_EQ(outbox.spare_buffer().capacity(), std::string().capacity()) << "a small buffer was kept";
}

}  // namespace
}  // namespace lumenrift::devstack

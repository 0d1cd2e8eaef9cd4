// The order in which frames of many players leave for the relay, and who
// may read more from a local server while the relay is behind.

#include "tunnel/relay_outbox.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lumenrift {
namespace {

using namespace std::chrono_literals;
using tunnel::FrameKind;
using tunnel::Lane;
using tunnel::OutgoingFrame;
using tunnel::RelayOutbox;
using tunnel::WriterItem;

constexpr std::size_t quantum = 16'384;
constexpr std::uint64_t limit = 1'048'576;
const auto start = std::chrono::steady_clock::time_point{} + 1h;

struct Outbox {
    Outbox()
        : box({limit, 4'096, 50ms, quantum}, [this](OutgoingFrame& frame) { recycled.push_back(frame.text); }) {}

    // A text frame of `size` bytes whose first bytes name it.
    static OutgoingFrame frame(const std::string& name, std::size_t size = 0) {
        auto text = name;
        if (text.size() < size) text.resize(size, '.');
        return OutgoingFrame{FrameKind::text, std::move(text), {}};
    }
    void stream(std::uint64_t id, const std::string& name, std::size_t size) {
        box.push_stream(id, frame(name, size), size);
    }
    // The names of the next `count` frames, each written and done with.
    std::vector<std::string> write(std::size_t count, std::chrono::steady_clock::time_point now = start) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count; ++i) {
            auto item = box.take(now);
            if (!item) break;
            names.push_back(item->frame.text.substr(0, item->frame.text.find('.')));
            box.done(*item);
        }
        return names;
    }

    std::vector<std::string> recycled;
    RelayOutbox box;
};

using Names = std::vector<std::string>;

TEST(RelayOutbox, ASmallFrameBehindMegabytesOfAnotherPlayerGoesNext) {
    Outbox out;
    for (int i = 0; i < 64; ++i) out.stream(1, "big" + std::to_string(i), 32'768);
    EXPECT_EQ(out.write(2), (Names{"big0", "big1"}));
    out.stream(2, "ping", 64);
    EXPECT_EQ(out.write(1), (Names{"ping"}));
    // And again when it comes back after the others had their turns.
    EXPECT_EQ(out.write(3), (Names{"big2", "big3", "big4"}));
    out.stream(2, "ping2", 64);
    EXPECT_EQ(out.write(1), (Names{"ping2"}));
}

TEST(RelayOutbox, BusyPlayersShareTheWireByBytesAndKeepTheirOwnOrder) {
    Outbox out;
    // Player 1 sends large frames, player 2 small ones: in the long run each
    // gets the same number of bytes, each in its own order.
    for (int i = 0; i < 40; ++i) out.stream(1, "a" + std::to_string(i), 32'768);
    for (int i = 0; i < 400; ++i) out.stream(2, "b" + std::to_string(i), 4'096);
    std::uint64_t bytes[3] = {};
    int next[3] = {0, 0, 0};
    for (int i = 0; i < 200; ++i) {
        auto item = out.box.take(start);
        ASSERT_TRUE(item);
        const auto id = item->stream;
        EXPECT_EQ(item->frame.text.substr(0, item->frame.text.find('.')),
                  (id == 1 ? "a" : "b") + std::to_string(next[id]++));
        bytes[id] += item->counted;
        out.box.done(*item);
    }
    const double ratio = static_cast<double>(bytes[1]) / static_cast<double>(bytes[2]);
    EXPECT_GT(ratio, 0.8);
    EXPECT_LT(ratio, 1.25);
}

TEST(RelayOutbox, ControlGoesFirstThenDatagramsThenStreams) {
    Outbox out;
    out.stream(1, "data", 100);
    out.box.push_datagram(Outbox::frame("udp"), start);
    out.box.push_control(Outbox::frame("pong"));
    EXPECT_EQ(out.write(5), (Names{"pong", "udp", "data"}));
}

TEST(RelayOutbox, ACloseNeverOvertakesItsConnectionsData) {
    Outbox out;
    out.stream(1, "d1", 32'768);
    out.stream(1, "d2", 32'768);
    out.box.push_close(1, Outbox::frame("close1"));
    // A connection with nothing waiting is closed at once, as a control message.
    out.box.push_close(9, Outbox::frame("close9"));
    EXPECT_EQ(out.write(5), (Names{"close9", "d1", "d2", "close1"}));

    // Data being written counts as waiting: the close follows it, even if
    // the write hands it back unbegun.
    out.stream(2, "e1", 100);
    auto item = out.box.take(start);
    ASSERT_TRUE(item);
    out.box.push_close(2, Outbox::frame("close2"));
    out.box.put_back(std::move(*item));
    EXPECT_EQ(out.write(5), (Names{"e1", "close2"}));
}

OutgoingFrame pong(const std::string& payload) { return OutgoingFrame{FrameKind::pong, payload, {}}; }

// However many pings came, one answer is owed, to the latest, in the place
// of the first among the tunnel's own messages. One handed back unwritten
// after a newer ping came is dropped.
TEST(RelayOutbox, OnlyTheLatestPingIsAnsweredInTheFirstOnesPlace) {
    Outbox out;
    out.box.push_control(Outbox::frame("c1"));
    out.box.push_pong(pong("p0"));
    out.box.push_control(Outbox::frame("c2"));
    for (int i = 1; i < 1000; ++i) out.box.push_pong(pong("p" + std::to_string(i)));
    EXPECT_EQ(out.recycled.size(), 999u);
    EXPECT_EQ(out.write(5), (Names{"c1", "p999", "c2"}));

    out.box.push_pong(pong("q1"));
    auto taken = out.box.take(start);
    ASSERT_TRUE(taken);
    out.box.push_pong(pong("q2"));
    out.box.put_back(std::move(*taken));
    EXPECT_EQ(out.write(5), (Names{"q2"}));

    // With none newer it goes back to its place, and is still the one a
    // newer ping replaces.
    out.box.push_control(Outbox::frame("c3"));
    out.box.push_pong(pong("r1"));
    auto c3 = out.box.take(start);
    taken = out.box.take(start);
    ASSERT_TRUE(c3 && taken);
    out.box.push_control(Outbox::frame("c4"));
    out.box.put_back(std::move(*taken));
    out.box.put_back(std::move(*c3));
    out.box.push_pong(pong("r2"));
    EXPECT_EQ(out.write(5), (Names{"c3", "r2", "c4"}));
    EXPECT_TRUE(out.box.empty());
}

// The tunnel's own bytes that wait count until the writer takes them (the
// relay reader pauses on them); one handed back counts again.
TEST(RelayOutbox, TheTunnelsOwnBytesCountUntilTaken) {
    Outbox out;
    out.box.push_control(Outbox::frame("c1", 100));
    out.box.push_control(Outbox::frame("c2", 200));
    out.box.push_close(7, Outbox::frame("close7", 30));
    out.box.push_pong(pong("p"));
    EXPECT_EQ(out.box.control_bytes(), 331u);
    out.box.push_pong(pong("pp"));
    EXPECT_EQ(out.box.control_bytes(), 332u);
    auto first = out.box.take(start);
    ASSERT_TRUE(first);
    EXPECT_EQ(out.box.control_bytes(), 232u);
    out.box.put_back(std::move(*first));
    EXPECT_EQ(out.box.control_bytes(), 332u);
    out.box.clear();
    EXPECT_EQ(out.box.control_bytes(), 0u);
}

TEST(RelayOutbox, FramesPutBackGoFirstInTheirOrder) {
    Outbox out;
    out.box.push_control(Outbox::frame("c1"));
    out.box.push_datagram(Outbox::frame("u1"), start);
    out.stream(1, "s1", 10);
    out.stream(1, "s2", 10);
    std::vector<WriterItem> taken;
    for (int i = 0; i < 4; ++i) taken.push_back(*out.box.take(start));
    out.box.push_control(Outbox::frame("c2"));
    // The writer wrote the first two and hands back the rest, last first.
    out.box.done(taken[0]);
    out.box.done(taken[1]);
    out.box.put_back(std::move(taken[3]));
    out.box.put_back(std::move(taken[2]));
    EXPECT_EQ(out.write(5), (Names{"c2", "s1", "s2"}));
    EXPECT_TRUE(out.box.empty());
    EXPECT_EQ(out.box.backlog(), 0u);
}

TEST(RelayOutbox, DatagramsAreBoundedAndDroppedWhenStale) {
    Outbox out;
    // 4 KiB of datagrams may wait: the oldest make room for the newest.
    for (int i = 0; i < 5; ++i) out.box.push_datagram(Outbox::frame("u" + std::to_string(i), 1'000), start);
    EXPECT_EQ(out.box.datagrams_dropped(), 1u);
    EXPECT_EQ(out.recycled.size(), 1u);
    EXPECT_LE(out.box.datagram_bytes(), 4'096u);
    EXPECT_EQ(out.write(1, start + 50ms), (Names{"u1"}));
    // Those left have waited too long by now: dropped, not sent late.
    out.stream(1, "data", 10);
    EXPECT_EQ(out.write(5, start + 51ms), (Names{"data"}));
    EXPECT_EQ(out.box.datagrams_dropped(), 4u);
    EXPECT_EQ(out.box.datagram_bytes(), 0u);
}

TEST(RelayOutbox, OnlyAPlayerOverItsShareOfAFullBacklogStopsReading) {
    Outbox out;
    // Under the limit everyone reads.
    out.stream(1, "a", limit - 1);
    EXPECT_TRUE(out.box.may_read(1));
    EXPECT_TRUE(out.box.may_read(2));
    // Over it, the player that filled it pauses; a quiet one does not.
    out.stream(1, "b", 32'768);
    EXPECT_FALSE(out.box.may_read(1));
    EXPECT_TRUE(out.box.may_read(2));
    // A second busy player keeps reading up to half of the limit.
    out.stream(2, "c", limit / 2 - 1);
    EXPECT_TRUE(out.box.may_read(2));
    out.stream(2, "d", 1);
    EXPECT_FALSE(out.box.may_read(2));
    EXPECT_TRUE(out.box.may_read(3));

    // Written frames make room: player 1 reads again once the total is back
    // under the limit, and done() says so.
    std::uint64_t freed = 0;
    bool room = false;
    while (!out.box.may_read(1)) {
        auto item = out.box.take(start);
        ASSERT_TRUE(item);
        freed += item->counted;
        room = out.box.done(*item);
    }
    EXPECT_TRUE(room);
    EXPECT_GT(freed, 0u);
    EXPECT_EQ(out.box.backlog(), out.box.backlog_of(1) + out.box.backlog_of(2));
}

TEST(RelayOutbox, ClearDropsWhatWaitsAndKeepsWhatIsBeingWritten) {
    Outbox out;
    out.stream(1, "a", 100);
    out.stream(1, "b", 200);
    out.box.push_datagram(Outbox::frame("u"), start);
    out.box.push_control(Outbox::frame("c"));
    EXPECT_EQ(out.box.take(start)->lane, Lane::control);
    EXPECT_EQ(out.box.take(start)->lane, Lane::datagram);
    auto first = out.box.take(start);
    ASSERT_TRUE(first && first->lane == Lane::stream);
    out.box.clear();
    EXPECT_TRUE(out.box.empty());
    EXPECT_EQ(out.recycled, (std::vector<std::string>{"b" + std::string(199, '.')}));
    EXPECT_EQ(out.box.backlog(), 100u);
    out.box.done(*first);
    EXPECT_EQ(out.box.backlog(), 0u);
    EXPECT_EQ(out.box.backlog_of(1), 0u);
}

}  // namespace
}  // namespace lumenrift

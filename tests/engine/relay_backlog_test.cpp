// What waits for the relay, seen from inside one session: datagrams from a
// local server go before player data and are dropped once stale, and
// the buffers of the data path are reused rather than allocated per frame.

#include "scripted_relay.hpp"

#include "tunnel/datagrams.hpp"
#include "tunnel/message_buffer.hpp"
#include "tunnel/session_state.hpp"
#include "tunnel/tunnel_limits.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lumenrift::engine_test {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using namespace std::chrono_literals;

// One session with no relay behind it: what it queues for the relay stays
// in its outbox until the test takes it off.
struct DetachedSession {
    explicit DetachedSession(std::uint16_t udp_port) {
        tunnel::TunnelSettings settings;
        settings.local_udp_port = udp_port;
        created.handle->binary_frames = true;
        session = std::make_shared<tunnel::SessionState>(created.handle,
                                                         std::make_shared<const tunnel::TunnelSettings>(settings),
                                                         tunnel::TunnelTimings{}, context.get_executor(),
                                                         std::make_shared<tunnel::BufferPool>());
    }
    ~DetachedSession() {
        session->ended = true;
        tunnel::end_all_datagram_sessions(*session);
        session->stall_timer.cancel();
        context.restart();
        context.poll();
    }
    // Runs the session's tasks until `done` or two seconds have passed.
    template <class Done>
    bool run_until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            context.restart();
            context.run_for(5ms);
        }
        return done();
    }

    asio::io_context context;
    tunnel::CreatedTunnel created = tunnel::create_tunnel();
    std::shared_ptr<tunnel::SessionState> session;
};

TEST(RelayBacklog, ADatagramFromALocalServerGoesBeforePlayerDataOrNotAtAllOnceStale) {
    asio::io_context server_context;
    udp::socket server(server_context, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    DetachedSession detached(server.local_endpoint().port());
    auto& session = *detached.session;
    auto& outbox = session.outbox;

    const auto conn = hex_conn(0x51);
    tunnel::deliver_datagram(session, conn, std::span<const char>("hello", 5), false);
    char received[64];
    udp::endpoint peer;
    ASSERT_EQ(server.receive_from(asio::buffer(received), peer), 5u);

    // More than the backlog's limit of a player's data waits for the relay:
    // an answer still goes first.
    session.send_stream(7, tunnel::OutgoingFrame{tunnel::FrameKind::text, "filler", {}},
                        tunnel::relay_backlog_limit + 1);
    server.send_to(asio::buffer("fresh", 4 + 1), peer);
    ASSERT_TRUE(detached.run_until([&] { return outbox.datagram_bytes() > 0; }));
    const auto now = std::chrono::steady_clock::now();
    auto item = outbox.take(now);
    ASSERT_TRUE(item);
    ASSERT_EQ(item->frame.kind, tunnel::FrameKind::binary);
    EXPECT_EQ(item->frame.bytes.view().substr(tunnel::binary_header_size), "fresh");
    session.frame_done(*item, true);

    // One whose turn comes too late is dropped, not sent late.
    server.send_to(asio::buffer("late", 4), peer);
    ASSERT_TRUE(detached.run_until([&] { return outbox.datagram_bytes() > 0; }));
    item = outbox.take(std::chrono::steady_clock::now() + session.timings.datagram_max_wait + 1ms);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->frame.text, "filler");
    EXPECT_EQ(outbox.datagrams_dropped(), 1u);
    session.frame_done(*item, true);
    EXPECT_EQ(outbox.backlog(), 0u);
}

TEST(RelayBacklog, BuffersAreReusedWithinTheirSize) {
    tunnel::BufferPool pool;
    auto large = pool.take(tunnel::BufferPool::large);
    EXPECT_GE(large.capacity(), tunnel::BufferPool::large);
    auto small = pool.take(100);
    EXPECT_GE(small.capacity(), 100u);
    EXPECT_LT(small.capacity(), tunnel::BufferPool::large);
    const char* large_bytes = large.data();
    const char* small_bytes = small.data();
    large.set_size(10);
    pool.give(std::move(large));
    pool.give(std::move(small));
    EXPECT_EQ(pool.kept(), 2u);

    // Each size comes back as the buffer given, emptied.
    const auto again = pool.take(tunnel::BufferPool::large);
    EXPECT_EQ(again.data(), large_bytes);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(pool.take(50).data(), small_bytes);

}

// A relay that sends big messages sends them all the time: their buffers are
// kept up to a total, and freed once a while passes without one.
TEST(RelayBacklog, BigBuffersAreKeptUpToATotalAndFreedWhenUnused) {
    tunnel::BufferPool pool;
    constexpr std::size_t big_size = 1 << 20;
    auto big = pool.take(big_size);
    ASSERT_GE(big.capacity(), big_size);
    const char* big_bytes = big.data();
    pool.give(std::move(big));
    EXPECT_EQ(pool.kept(), 1u);
    // A smaller big request is served by it; a larger one is not.
    EXPECT_EQ(pool.take(big_size / 2).data(), big_bytes);
    EXPECT_EQ(pool.kept(), 0u);

    std::vector<tunnel::MessageBuffer> many;
    for (std::size_t i = 0; i < tunnel::BufferPool::big_kept_max / big_size + 3; ++i) many.push_back(pool.take(big_size));
    for (auto& buffer : many) pool.give(std::move(buffer));
    EXPECT_LE(pool.kept() * big_size, tunnel::BufferPool::big_kept_max);
    EXPECT_GE(pool.kept(), tunnel::BufferPool::big_kept_max / big_size - 1);

    // Taken since the last call: kept; then nothing taken: freed.
    pool.release_unused();
    EXPECT_GT(pool.kept(), 0u);
    pool.release_unused();
    EXPECT_EQ(pool.kept(), 0u);
}

TEST(RelayBacklog, AMessageBufferKeepsItsBytesWhenItGrowsOrDropsAPrefix) {
    tunnel::MessageBuffer buffer(4);
    std::memcpy(buffer.data(), "abcd", 4);
    buffer.set_size(4);
    buffer.reserve(4096);
    EXPECT_GE(buffer.capacity(), 4096u);
    EXPECT_EQ(buffer.view(), "abcd");
    buffer.consume(1);
    EXPECT_EQ(buffer.view(), "bcd");
    buffer.consume(10);
    EXPECT_TRUE(buffer.empty());
}

}  // namespace
}  // namespace lumenrift::engine_test

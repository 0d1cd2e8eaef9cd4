// What a relay can make the agent hold: answers to its pings and refusals
// of its connects while it reads nothing, and bytes for local servers that
// stopped reading after their players were closed. Each stays bounded.

#include "engine_fixture.hpp"
#include "local_game_servers.hpp"
#include "scripted_relay.hpp"

#include "devstack/relay_fixture.hpp"
#include "tunnel/tunnel_limits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumenrift::engine_test {
namespace {

using namespace std::chrono_literals;

// Small enough that a relay that stops reading is full after a few frames.
constexpr int small_receive_buffer = 4'096;

// A line "<field>: <n> kB" of this process's status, where the system has one.
std::optional<std::uint64_t> status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with(field + ":")) continue;
        return std::stoull(line.substr(field.size() + 1));
    }
    return std::nullopt;
}

// The growth of this process's peak resident memory from its creation on:
// agent and test together, so a bound on it bounds the agent's.
class PeakGrowth {
public:
    // The peak starts again at the present size.
    PeakGrowth() {
        std::ofstream("/proc/self/clear_refs") << "5";
        start_ = status_kib("VmHWM");
    }
    // In MiB; nullopt where the system does not tell.
    std::optional<double> mib() const {
        const auto peak = status_kib("VmHWM");
        if (!start_ || !peak) return std::nullopt;
        return (static_cast<double>(*peak) - static_cast<double>(*start_)) / 1024.0;
    }

private:
    std::optional<std::uint64_t> start_;
};

// Far below what the floods below would take if the agent kept an answer
// for each, far above what it holds with none.
constexpr double growth_bound_mib = 16;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMENRIFT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LUMENRIFT_SANITIZED 1
#endif
#endif

void expect_bounded(const PeakGrowth& growth, const char* what) {
    const auto mib = growth.mib();
    if (!mib) return;
    std::printf("%s: the agent's memory grew by %.1f MiB\n", what, *mib);
#ifdef LUMENRIFT_SANITIZED
    // A sanitizer keeps freed memory a while to catch its use: the growth
    // says little here, and bench/hostile measures it from outside.
    std::printf("%s: not held to %.0f MiB under a sanitizer\n", what, growth_bound_mib);
#else
    EXPECT_LT(*mib, growth_bound_mib) << what;
#endif
}

// The largest payload a ping may carry, numbered.
std::string numbered_ping(std::size_t n) {
    auto payload = std::to_string(n);
    payload.resize(125, '.');
    return payload;
}

std::string wake_frame() { return wire_frame(0x81, R"({"type":"wake"})"); }

// A relay that reads nothing and pings as fast as it can is answered once,
// for its latest ping, when it reads again; meanwhile the agent keeps
// reading it, and its memory does not grow with the pings.
TEST(RelayMemory, PingsWhileTheRelayReadsNothingAreOwedOnePong) {
    ScriptedRelay relay(small_receive_buffer);
    EngineRun run;
    start_online(relay, run, settings_for({}), quick_timings(), port_message(true));
    relay.set_reading(false);

    constexpr std::size_t pings = 400'000;
    std::string flood;
    flood.reserve(pings * 127 + wake_frame().size());
    for (std::size_t i = 0; i < pings; ++i) flood += wire_frame(0x89, numbered_ping(i));
    // Once the wake behind them is seen, every ping was read.
    flood += wake_frame();
    const PeakGrowth growth;
    ASSERT_TRUE(relay.send_wire(std::move(flood)));
    run.until("Wake");
    expect_bounded(growth, "400000 pings");

    // What went out before the relay's buffers were full, then the answer
    // to the latest ping.
    relay.set_reading(true);
    std::size_t pongs = 0;
    for (;;) {
        const auto pong = relay.next_pong();
        ASSERT_TRUE(pong) << "the latest ping was not answered; pongs: " << pongs;
        ++pongs;
        if (*pong == numbered_ping(pings - 1)) break;
    }
    std::printf("%zu pings: the relay got %zu pongs\n", pings, pongs);
    EXPECT_LT(pongs, pings / 10);
    ASSERT_TRUE(relay.send_ping("after"));
    EXPECT_EQ(relay.next_pong(), "after");
}

// A relay that reads nothing and sends connects the agent refuses is read no
// further once the refusals waiting for it fill the agent's small share:
// the rest of its flood stays with the relay, and the write limit ends the
// session.
TEST(RelayMemory, RefusedConnectsWhileTheRelayReadsNothingStayWithTheRelay) {
    ScriptedRelay relay(small_receive_buffer);
    EngineRun run;
    auto timings = quick_timings();
    // The session ends once the relay took nothing for this long.
    timings.send_limit = 1s;
    start_online(relay, run, settings_for({}), timings, port_message(true));
    relay.set_reading(false);

    // Bedrock connects to a tunnel without Bedrock: each is refused with a close.
    constexpr std::size_t connects = 400'000;
    std::string flood;
    flood.reserve(connects * 60 + wake_frame().size());
    for (std::size_t i = 0; i < connects; ++i)
        flood += wire_frame(0x81, R"({"type":"connect","conn":"c)" + std::to_string(i) + R"(","bedrock":true})");
    flood += wake_frame();
    const PeakGrowth growth;
    relay.start_wire(std::move(flood));
    const auto events = run.until("Log Relay connection is stalled or broken.");
    EXPECT_EQ(std::count(events.begin(), events.end(), "Wake"), 0) << "the agent read the whole flood";
    expect_bounded(growth, "400000 refused connects");
}

// The most a TCP socket's send buffer grows to here, where the system says.
std::optional<std::uint64_t> socket_send_buffer_max() {
    std::ifstream sizes("/proc/sys/net/ipv4/tcp_wmem");
    std::uint64_t least = 0, initial = 0, most = 0;
    if (!(sizes >> least >> initial >> most)) return std::nullopt;
    return most;
}

// A tunnel whose local server accepts players and never reads, with a
// budget for what waits for local servers that one or two players' bytes
// fit and three players' do not.
class StuckServers : public ::testing::Test {
protected:
    // The agent's own socket takes in up to about 3 MiB of each player's
    // bytes (its send buffer grows to the system's 4 MiB at most); the rest
    // waits in the agent.
    static constexpr std::size_t each = 6 * 1024 * 1024;

    void SetUp() override {
        if (const auto most = socket_send_buffer_max(); most && *most > 4 * 1024 * 1024) {
            GTEST_SKIP() << "a socket here may take in up to " << *most / 1024
                         << " KiB, so little of a player's bytes would wait in the agent";
        }
        auto timings = quick_timings();
        timings.local_memory_budget = each + each / 12;
        // A server that takes nothing holds the relay back this long only.
        timings.local_drain_limit = 20ms;
        auto settings = settings_for({});
        settings.local_tcp_port = local_.port();
        start_online(relay_, run_, settings, timings, port_message(true));
    }

    // Connects player `n` (the `n`-th open at once) and returns its local
    // connection once the first bytes reached it, so that the agent's
    // connect is done.
    std::unique_ptr<LocalConnection> open_player(std::uint64_t n, std::uint64_t open) {
        const auto conn = hex_conn(n);
        relay_.send_text(R"({"type":"connect","conn":")" + conn + R"("})");
        EXPECT_EQ(run_.take(2), (std::vector<std::string>{"PlayerCount " + std::to_string(open),
                                                          "Log Player connected → 127.0.0.1:" +
                                                              std::to_string(local_.port())}));
        auto connection = local_.accept();
        if (!connection) return nullptr;
        relay_.send_binary(binary_frame(1, conn, "first "));
        EXPECT_EQ(devstack::got(connection->read_exactly(6)), "first ");
        return connection;
    }

    // Player `n`'s bytes, as the relay sends them all.
    static std::string bytes_of(std::uint64_t n) { return devstack::pattern(each, static_cast<char>(n)); }
    void send_bytes(std::uint64_t n) {
        const auto bytes = bytes_of(n);
        for (std::size_t at = 0; at < each; at += 64 * 1024)
            relay_.send_binary(binary_frame(1, hex_conn(n), std::string_view(bytes).substr(at, 64 * 1024)));
    }

    ScriptedRelay relay_;
    EngineRun run_;
    LocalTcpServer local_{512, "127.0.0.1", small_receive_buffer};
};

// Players closed while their servers take nothing keep what waits for those
// servers only within the tunnel's budget: beyond it the one closed longest
// ago is let go (its server sees the end early), and the newest still gets
// every byte.
TEST_F(StuckServers, ClosedPlayersAreLetGoOldestFirstBeyondTheBudget) {
    std::vector<std::unique_ptr<LocalConnection>> servers;
    for (std::uint64_t n = 1; n <= 3; ++n) {
        servers.push_back(open_player(n, 1));
        ASSERT_TRUE(servers.back());
        send_bytes(n);
        relay_.send_text(R"({"type":"close","conn":")" + hex_conn(n) + R"("})");
        EXPECT_EQ(run_.next(), "PlayerCount 0");
    }
    // Everything the relay sent was handled.
    EXPECT_EQ(relay_.next_text(), marker_close(relay_));

    const auto oldest = servers[0]->read_to_end();
    if (oldest.ok()) {
        EXPECT_LT(oldest->size(), each) << "the oldest closed player was not let go";
        EXPECT_TRUE(bytes_of(1).starts_with(*oldest));
    } else {
        EXPECT_EQ(oldest.error().find("timed out"), std::string::npos) << oldest.error();
    }
    const auto newest = servers[2]->read_to_end();
    ASSERT_TRUE(newest.ok()) << newest.error();
    EXPECT_TRUE(*newest == bytes_of(3));
    // The middle one went or stayed, depending on what the system took in:
    // either way its server got its bytes in order.
    const auto middle = servers[1]->read_to_end();
    if (middle.ok()) {
        EXPECT_TRUE(bytes_of(2).starts_with(*middle));
    }
}

// Open players whose servers take nothing keep what waits for those servers
// only within the tunnel's budget too: beyond it one of those most behind is
// disconnected, and a player whose server then reads gets every byte.
TEST_F(StuckServers, OpenPlayersAreDisconnectedBeyondTheBudget) {
    std::vector<std::unique_ptr<LocalConnection>> servers;
    for (std::uint64_t n = 1; n <= 3; ++n) {
        servers.push_back(open_player(n, n));
        ASSERT_TRUE(servers.back());
        send_bytes(n);
    }
    EXPECT_EQ(run_.until("Log A player's local connection could not keep up — disconnecting it."),
              std::vector<std::string>{});
    EXPECT_EQ(run_.next(), "PlayerCount 2");
    // One of the two whose servers took nothing for longest.
    const auto closed = relay_.next_text();
    const bool first = closed == R"({"type":"close","conn":")" + hex_conn(1) + R"("})";
    EXPECT_TRUE(first || closed == R"({"type":"close","conn":")" + hex_conn(2) + R"("})") << closed;
    const auto dropped = servers[first ? 0 : 1]->read_to_end();
    if (dropped.ok()) {
        EXPECT_LT(dropped->size(), each);
    }
    const auto newest = servers[2]->read_exactly(each);
    ASSERT_TRUE(newest.ok()) << newest.error();
    EXPECT_TRUE(*newest == bytes_of(3));
}

// A relay whose every frame makes a log line is read no further while the
// tunnel's owner lets the lines pile up, and read again once it takes them:
// none is lost, and no more wait at once than the limit lets pile up.
TEST(RelayMemory, LogLinesTheOwnerHasNotTakenHoldTheRelayBack) {
    ScriptedRelay relay;
    EngineRun run;
    start_online(relay, run, settings_for({}), quick_timings(), port_message(true));

    constexpr std::size_t frames = 100'000;
    std::string flood;
    for (std::size_t i = 0; i < frames; ++i) flood += wire_frame(0x81, R"({"type":"notice","seconds":-1})");
    flood += wake_frame();
    relay.start_wire(std::move(flood));
    // The owner takes nothing until many lines wait...
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (run.handle().events_waiting() <= tunnel::event_backlog_limit && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(run.handle().events_waiting(), tunnel::event_backlog_limit) << "the lines never piled up";
    // ...then every line comes, in order, and never more at once than the
    // limit lets pile up.
    constexpr std::size_t most_waiting = tunnel::event_backlog_limit + tunnel::event_backlog_limit / 4 + 16;
    std::size_t malformed = 0, most_seen = 0;
    for (;;) {
        most_seen = std::max(most_seen, run.handle().events_waiting());
        const auto event = run.next();
        ASSERT_TRUE(event);
        if (*event == "Wake") break;
        ASSERT_EQ(*event, "Log Ignored malformed relay frame (type=notice).");
        ++malformed;
    }
    EXPECT_EQ(malformed, frames);
    EXPECT_LE(most_seen, most_waiting);
}

}  // namespace
}  // namespace lumenrift::engine_test

// Player and Bedrock signaling connections between a scripted relay and
// local servers: who is admitted, bytes both ways in both framings, the ends
// on either side, the limits, and a stalled relay.

#include "engine_fixture.hpp"
#include "local_game_servers.hpp"
#include "scripted_relay.hpp"
#include "tunnel/proxy_header.hpp"
#include "tunnel/tunnel_limits.hpp"

#include "devstack/relay_fixture.hpp"
#include "support/local_servers.hpp"
#include "support/loopback_peers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lumenrift::engine_test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

std::string connect_message(const std::string& conn, const std::string& extra = "") {
    return R"({"type":"connect","conn":")" + conn + "\"" + extra + "}";
}
std::string close_message(const std::string& conn) { return R"({"type":"close","conn":")" + conn + R"("})"; }

std::string target(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
std::string connected_line(std::uint16_t port) { return "Log Player connected → " + target(port); }

// Only ever shortened here; the real values are far longer than a test.
tunnel::TunnelTimings timings() { return quick_timings(); }

// How long a local server that pauses takes nothing.
constexpr auto local_pause = 100ms;

tunnel::TunnelSettings tcp_settings(std::uint16_t local_port) {
    auto settings = settings_for({});
    settings.local_tcp_port = local_port;
    return settings;
}

// Sends `bytes` for `conn` in chunks, as binary frames or text messages.
void send_data(ScriptedRelay& relay, const std::string& conn, const std::string& bytes, bool binary,
               std::size_t chunk = 64 * 1024) {
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        const auto piece = std::string_view(bytes).substr(at, chunk);
        if (binary) {
            relay.send_binary(binary_frame(1, conn, piece));
        } else {
            relay.send_text(text_payload("data", conn, piece));
        }
    }
}

// Reads the agent's frames until every conn in `expected` has its bytes;
// anything else that comes is returned as described lines.
struct Collected {
    std::map<std::string, std::string> bytes;
    std::map<std::string, std::set<bool>> framings;
    Lines others;
};
Collected collect(ScriptedRelay& relay, const std::map<std::string, std::size_t>& expected) {
    Collected got;
    const auto done = [&] {
        return std::all_of(expected.begin(), expected.end(),
                           [&](const auto& e) { return got.bytes[e.first].size() >= e.second; });
    };
    while (!done()) {
        auto frame = relay.next_frame();
        if (!frame) {
            ADD_FAILURE() << "the agent's frames stopped coming";
            break;
        }
        auto payload = payload_of(*frame);
        if (!payload || payload->type != "data") {
            got.others.push_back(frame->binary ? "(binary frame)" : frame->bytes);
            continue;
        }
        got.bytes[payload->conn] += payload->bytes;
        got.framings[payload->conn].insert(payload->binary);
    }
    return got;
}

// Connects `conn` and returns its local connection once the first bytes
// reached it: only then is the agent's connect done (a close before that
// abandons the connect and what was queued for it). Empty on failure.
std::unique_ptr<LocalConnection> connected_player(ScriptedRelay& relay, EngineRun& run, LocalTcpServer& local,
                                                  const std::string& conn, bool binary) {
    relay.send_text(connect_message(conn));
    EXPECT_EQ(run.take(2), (Lines{"PlayerCount 1", connected_line(local.port())}));
    auto connection = local.accept();
    if (!connection) {
        ADD_FAILURE() << "the agent did not connect to the local server";
        return nullptr;
    }
    if (binary) {
        relay.send_binary(binary_frame(1, conn, "first "));
    } else {
        relay.send_text(text_payload("data", conn, "first "));
    }
    EXPECT_EQ(devstack::got(connection->read_exactly(6)), "first ");
    return connection;
}

class PlayerFraming : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(PlayerConnections, PlayerFraming, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "BinaryFrames" : "TextMessages"; });

TEST_P(PlayerFraming, ManyPlayersCarrySeveralMebibytesIntactBothWays) {
    const bool binary = GetParam();
    ScriptedRelay relay;
    EngineRun run;
    testing::TcpEchoServer echo;
    start_online(relay, run, tcp_settings(echo.port()), timings(), port_message(binary));
    EXPECT_EQ(run.handle().binary_frames.load(), binary);

    constexpr int players = 16;
    constexpr std::size_t size = 512 * 1024;
    std::vector<std::string> conns;
    for (int i = 0; i < players; ++i) conns.push_back(hex_conn(0xabc000 + i));
    // A conn without a binary id stays on text messages either way.
    conns.push_back("player-text-only");
    std::map<std::string, std::size_t> expected;
    std::map<std::string, std::string> sent;
    for (std::size_t i = 0; i < conns.size(); ++i) {
        relay.send_text(connect_message(conns[i]));
        EXPECT_EQ(run.take(2), (Lines{"PlayerCount " + std::to_string(i + 1), connected_line(echo.port())}));
        sent[conns[i]] = devstack::pattern(size, static_cast<char>(i));
        expected[conns[i]] = size;
    }
    // Interleaved: each player gets its next chunk in turn; with binary
    // frames agreed, text messages for the same players are taken too.
    constexpr std::size_t chunk = 32 * 1024;
    for (std::size_t at = 0, round = 0; at < size; at += chunk, ++round) {
        for (const auto& conn : conns) {
            const auto piece = std::string_view(sent[conn]).substr(at, chunk);
            const bool as_binary = binary && conn.size() == 32 && round % 3 != 2;
            if (as_binary) {
                relay.send_binary(binary_frame(1, conn, piece));
            } else {
                relay.send_text(text_payload("data", conn, piece));
            }
        }
    }
    const auto got = collect(relay, expected);
    EXPECT_EQ(got.others, Lines{});
    for (const auto& conn : conns) {
        EXPECT_TRUE(got.bytes.at(conn) == sent[conn]) << conn << ": " << got.bytes.at(conn).size() << " bytes";
        const bool binary_back = binary && conn.size() == 32;
        EXPECT_EQ(got.framings.at(conn), std::set<bool>{binary_back}) << conn;
    }
    EXPECT_EQ(run.handle().player_count.load(), conns.size());
}

TEST(PlayerConnections, ConnectLinesDuplicatesAndTheEndOfTheSession) {
    ScriptedRelay relay;
    EngineRun run;
    LocalTcpServer local;
    start_online(relay, run, tcp_settings(local.port()), timings(), port_message(false));

    relay.send_text(connect_message("c1", R"(,"ip":"1.2.3.4")"));
    EXPECT_EQ(run.take(2), (Lines{"PlayerCount 1", "Log Player connected from 1.2.3.4 → " + target(local.port())}));
    auto first = local.accept();
    ASSERT_TRUE(first);
    relay.send_text(connect_message("c2"));
    EXPECT_EQ(run.take(2), (Lines{"PlayerCount 2", connected_line(local.port())}));
    auto second = local.accept();
    ASSERT_TRUE(second);

    // A second connect for c1: logged, nothing sent, c1 untouched.
    relay.send_text(connect_message("c1", R"(,"ip":"5.6.7.8")"));
    EXPECT_EQ(run.next(), "Log Ignored duplicate connect for an already-open connection.");
    relay.send_text(text_payload("data", "c1", "still here"));
    EXPECT_EQ(devstack::got(first->read_exactly(10)), "still here");
    ASSERT_TRUE(first->write("and answering").ok());
    EXPECT_EQ(next_payload(relay), "data c1 and answering text");
    EXPECT_EQ(run.handle().player_count.load(), 2u);

    tunnel::request_stop(run.handle());
    const auto rest = run.until("Stopped");
    EXPECT_NE(std::find(rest.begin(), rest.end(), "PlayerCount 0"), rest.end()) << ::testing::PrintToString(rest);
    EXPECT_EQ(run.handle().player_count.load(), 0u);
}

// With the PROXY protocol on, the local server reads the player's address
// first, before any byte from the relay; with it off, nothing comes first.
TEST(PlayerConnections, ThePlayersAddressComesFirstWhenTheProxyProtocolIsOn) {
    const struct {
        const char* what;
        tunnel::ProxyProtocol version;
        std::string ip;  // the "ip" member, or empty for none
    } cases[] = {
        {"off", tunnel::ProxyProtocol::off, "1.2.3.4:5678"},
        {"v1", tunnel::ProxyProtocol::v1, "1.2.3.4:5678"},
        {"v2", tunnel::ProxyProtocol::v2, "[2001:db8::7]:5678"},
        {"v1 without an address", tunnel::ProxyProtocol::v1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRelay relay;
        EngineRun run;
        LocalTcpServer local;
        auto settings = tcp_settings(local.port());
        settings.proxy_protocol = c.version;
        settings.relay_urls = {relay.url()};
        run.start(settings, timings());
        ASSERT_TRUE(relay.accept_agent());
        ASSERT_TRUE(relay.send_text(port_message(false)));
        const auto started = run.until("Log Tunnel is live on public port 4000.");
        const std::string said = "Log Players' addresses go to the local server with the PROXY protocol " +
                                 std::string(tunnel::proxy_protocol_name(c.version)) + ".";
        EXPECT_EQ(std::count(started.begin(), started.end(), said), c.version == tunnel::ProxyProtocol::off ? 0 : 1)
            << ::testing::PrintToString(started);

        relay.send_text(connect_message("c1", c.ip.empty() ? "" : R"(,"ip":")" + c.ip + "\""));
        relay.send_text(text_payload("data", "c1", "hello"));
        auto connection = local.accept();
        ASSERT_TRUE(connection);
        const auto header = tunnel::proxy_header(c.version, c.ip.empty() ? std::nullopt : std::optional<std::string_view>(c.ip),
                                                 boost::asio::ip::make_address("127.0.0.1"), local.port());
        EXPECT_EQ(devstack::got(connection->read_exactly(header.size() + 5)), header + "hello");
        ASSERT_TRUE(connection->write("back").ok());
        EXPECT_EQ(next_payload(relay), "data c1 back text");
    }
}

TEST(PlayerConnections, AnIpv6LocalServerIsShownInBrackets) {
    ScriptedRelay relay;
    EngineRun run;
    LocalTcpServer local(512, "::1");
    auto settings = tcp_settings(local.port());
    settings.local_ip = boost::asio::ip::make_address("::1");
    start_online(relay, run, settings, timings(), port_message(false));

    relay.send_text(connect_message("c1"));
    EXPECT_EQ(run.take(2), (Lines{"PlayerCount 1", "Log Player connected → [::1]:" + std::to_string(local.port())}));
    auto connection = local.accept();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->write("over v6").ok());
    EXPECT_EQ(next_payload(relay), "data c1 over v6 text");
}

TEST(PlayerConnections, The257thConnectionIsRefusedUntilOneEnds) {
    ScriptedRelay relay;
    EngineRun run;
    testing::TcpEchoServer echo;
    start_online(relay, run, tcp_settings(echo.port()), timings(), port_message(true));

    for (int i = 0; i < 256; ++i) {
        relay.send_text(connect_message(hex_conn(i)));
        ASSERT_EQ(run.take(2), (Lines{"PlayerCount " + std::to_string(i + 1), connected_line(echo.port())})) << i;
    }
    relay.send_text(connect_message(hex_conn(256)));
    EXPECT_EQ(run.next(), "Log Rejected a new player — local connection cap (256) reached.");
    EXPECT_EQ(relay.next_text(), close_message(hex_conn(256)));
    EXPECT_EQ(run.handle().player_count.load(), 256u);

    // Every one of the 256 carries bytes.
    for (int i = 0; i < 256; ++i) relay.send_binary(binary_frame(1, hex_conn(i), "hello " + std::to_string(i)));
    std::map<std::string, std::size_t> expected;
    for (int i = 0; i < 256; ++i) expected[hex_conn(i)] = ("hello " + std::to_string(i)).size();
    const auto got = collect(relay, expected);
    EXPECT_EQ(got.others, Lines{});
    for (int i = 0; i < 256; ++i) EXPECT_EQ(got.bytes.at(hex_conn(i)), "hello " + std::to_string(i));

    // Once one ends, the next is admitted.
    relay.send_text(close_message(hex_conn(0)));
    EXPECT_EQ(run.next(), "PlayerCount 255");
    relay.send_text(connect_message(hex_conn(256)));
    EXPECT_EQ(run.take(2), (Lines{"PlayerCount 256", connected_line(echo.port())}));
    relay.send_binary(binary_frame(1, hex_conn(256), "late"));
    EXPECT_EQ(next_payload(relay), "data " + hex_conn(256) + " late binary");
}

TEST(PlayerConnections, ALocalServerNotListeningClosesThePlayer) {
    ScriptedRelay relay;
    EngineRun run;
    const ClosedPort closed;
    const auto port = closed.port();
    start_online(relay, run, tcp_settings(port), timings(), port_message(false));

    relay.send_text(connect_message("c1"));
    EXPECT_EQ(run.take(4), (Lines{"PlayerCount 1", connected_line(port),
                                  "Log Could not reach a local server on " + target(port) + ": Connection refused",
                                  "PlayerCount 0"}));
    EXPECT_EQ(relay.next_text(), close_message("c1"));
}

// A listener with backlog 0 holds one finished handshake; once a connection
// waits there unaccepted, the system drops further connection requests, so
// the agent's connect stays in progress.
struct FullListener {
    LocalTcpServer server{0};
    testing::TcpPeer filler;
    FullListener() { EXPECT_TRUE(filler.connect(server.port()).ok()); }
};

TEST(PlayerConnections, ALocalServerThatNeverAcceptsRunsOutOfTime) {
    ScriptedRelay relay;
    EngineRun run;
    FullListener local;
    auto timings = engine_test::timings();
    timings.local_connect_limit = 300ms;
    start_online(relay, run, tcp_settings(local.server.port()), timings, port_message(false));

    relay.send_text(connect_message("c1"));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run.take(4), (Lines{"PlayerCount 1", connected_line(local.server.port()),
                                  "Log Could not reach a local server on " + target(local.server.port()) +
                                      ": Local server connect timeout after 300ms",
                                  "PlayerCount 0"}));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 290ms);
    EXPECT_EQ(relay.next_text(), close_message("c1"));
}

TEST(PlayerConnections, ARelayCloseDuringTheLocalConnectAbandonsItQuietly) {
    ScriptedRelay relay;
    EngineRun run;
    FullListener local;
    auto timings = engine_test::timings();
    timings.local_connect_limit = 600ms;
    start_online(relay, run, tcp_settings(local.server.port()), timings, port_message(false));

    relay.send_text(connect_message("c1"));
    // The connect is under way once these are out: the player's task starts
    // before the relay's next frame is handled.
    EXPECT_EQ(run.take(2), (Lines{"PlayerCount 1", connected_line(local.server.port())}));
    relay.send_text(close_message("c1"));
    EXPECT_EQ(run.next(), "PlayerCount 0");
    // A second connect runs out of time after the first would have: nothing
    // of the first comes before the second's end.
    relay.send_text(connect_message("c2"));
    EXPECT_EQ(run.take(4), (Lines{"PlayerCount 1", connected_line(local.server.port()),
                                  "Log Could not reach a local server on " + target(local.server.port()) +
                                      ": Local server connect timeout after 600ms",
                                  "PlayerCount 0"}));
    EXPECT_EQ(relay.next_text(), close_message("c2"));
}

TEST_P(PlayerFraming, ARelayCloseWritesWhatWasQueuedThenEndsTheLocalStream) {
    const bool binary = GetParam();
    ScriptedRelay relay;
    EngineRun run;
    LocalTcpServer local;
    start_online(relay, run, tcp_settings(local.port()), timings(), port_message(binary));

    const auto conn = hex_conn(7);
    auto connection = connected_player(relay, run, local, conn, false);
    ASSERT_TRUE(connection);
    // More than the system buffers hold while the local server does not read.
    const auto bytes = devstack::pattern(6 * 1024 * 1024, 3);
    send_data(relay, conn, bytes, binary);
    relay.send_text(close_message(conn));
    EXPECT_EQ(run.next(), "PlayerCount 0");

    const auto received = connection->read_to_end();
    ASSERT_TRUE(received.ok()) << received.error();
    EXPECT_EQ(received->size(), bytes.size());
    EXPECT_TRUE(*received == bytes);
    // Nothing went back to the relay for it.
    EXPECT_EQ(relay.next_text(), marker_close(relay));
}

TEST(PlayerConnections, AServerThatStopsReadingAfterItsPlayerEndedLosesTheConnectionAfterTheStallLimit) {
    ScriptedRelay relay;
    EngineRun run;
    LocalTcpServer local;
    auto timings = engine_test::timings();
    timings.stall_limit = 200ms;
    start_online(relay, run, tcp_settings(local.port()), timings, port_message(true));

    const auto conn = hex_conn(9);
    auto connection = connected_player(relay, run, local, conn, true);
    ASSERT_TRUE(connection);
    // More than the system buffers hold, less than the 8 MiB queued for one
    // local server: the rest waits in the agent when the player ends.
    const auto bytes = devstack::pattern(7 * 1024 * 1024, 4);
    send_data(relay, conn, bytes, true);
    relay.send_text(close_message(conn));
    EXPECT_EQ(run.next(), "PlayerCount 0");

    // The server takes nothing for longer than the limit: what waited for it
    // is dropped and the connection closed, so it never sees all of it. The
    // agent says nothing when it drops them, and a server that reads sooner
    // could take everything: only a wait past the limit shows it.
    std::this_thread::sleep_for(4 * timings.stall_limit);
    const auto received = connection->read_to_end(5s);
    if (received.ok()) {
        EXPECT_LT(received->size(), bytes.size());
        EXPECT_TRUE(bytes.starts_with(*received));
    } else {
        EXPECT_EQ(received.error().find("timed out"), std::string::npos) << received.error();
    }
    EXPECT_EQ(relay.next_text(), marker_close(relay));
}

TEST(PlayerConnections, ALocalServerEndingOrHalfClosingEndsThePlayer) {
    ScriptedRelay relay;
    EngineRun run;
    LocalTcpServer local;
    start_online(relay, run, tcp_settings(local.port()), timings(), port_message(true));

    const auto closing = hex_conn(1), half_closing = hex_conn(2);
    relay.send_text(connect_message(closing));
    EXPECT_EQ(run.take(2), (Lines{"PlayerCount 1", connected_line(local.port())}));
    auto first = local.accept();
    relay.send_text(connect_message(half_closing));
    EXPECT_EQ(run.take(2), (Lines{"PlayerCount 2", connected_line(local.port())}));
    auto second = local.accept();
    ASSERT_TRUE(first && second);

    ASSERT_TRUE(first->write("last words").ok());
    first->close();
    EXPECT_EQ(next_payload(relay), "data " + closing + " last words binary");
    EXPECT_EQ(relay.next_text(), close_message(closing));
    EXPECT_EQ(run.next(), "PlayerCount 1");

    ASSERT_TRUE(second->write("half").ok());
    second->shutdown_send();
    EXPECT_EQ(next_payload(relay), "data " + half_closing + " half binary");
    EXPECT_EQ(relay.next_text(), close_message(half_closing));
    EXPECT_EQ(run.next(), "PlayerCount 0");
}

TEST(PlayerConnections, ALocalServerThatNeverReadsIsDisconnected) {
    ScriptedRelay relay;
    EngineRun run;
    LocalTcpServer local;
    auto timings = engine_test::timings();
    // A server that takes nothing for this long no longer holds the relay
    // reader back, and its queue runs into the limit.
    timings.local_drain_limit = 20ms;
    start_online(relay, run, tcp_settings(local.port()), timings, port_message(false));

    relay.send_text(connect_message("slow"));
    EXPECT_EQ(run.take(2), (Lines{"PlayerCount 1", connected_line(local.port())}));
    auto connection = local.accept();
    ASSERT_TRUE(connection);

    // 1 MiB at a time until the agent gives up: past the 8 MiB it queues
    // for one local server plus whatever the system buffers hold.
    const auto chunk = devstack::pattern(1024 * 1024, 5);
    std::optional<RelayFrame> answer;
    std::size_t sent = 0;
    while (!answer && sent < 64 * 1024 * 1024) {
        ASSERT_TRUE(relay.send_text(text_payload("data", "slow", chunk)));
        sent += chunk.size();
        answer = relay.next_frame(0ms);
    }
    if (!answer) answer = relay.next_frame();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes, close_message("slow"));
    EXPECT_GT(sent, 8u * 1024 * 1024);
    EXPECT_EQ(run.take(2),
              (Lines{"Log A player's local connection could not keep up — disconnecting it.", "PlayerCount 0"}));
    // Frames for it that were already on the way are dropped without a word.
    EXPECT_EQ(relay.next_text(), marker_close(relay));
    // What still waited for the local server is dropped and its connection
    // closed, rather than kept open for a server that takes nothing.
    const auto rest = connection->read_to_end(5s);
    EXPECT_TRUE(rest.ok() || rest.error().find("timed out") == std::string::npos) << rest.error();
}

// While a player's local queue is over half its limit, the relay is not
// read: a local server that pauses for a moment catches up instead of being
// disconnected.
TEST(PlayerConnections, ALocalServerThatPausesForAMomentGetsEveryByte) {
    ScriptedRelay relay;
    EngineRun run;
    LocalTcpServer local;
    auto timings = engine_test::timings();
    // Far longer than the pause: the server is not taken for one that
    // stopped reading.
    timings.local_drain_limit = 5s;
    start_online(relay, run, tcp_settings(local.port()), timings, port_message(true));

    const auto conn = hex_conn(0xd1);
    auto connection = connected_player(relay, run, local, conn, true);
    ASSERT_TRUE(connection);
    // Well past the 8 MiB queued for one local server plus what the system
    // buffers on both sides of the agent hold.
    const auto bytes = devstack::pattern(32 * 1024 * 1024, 6);
    std::thread sender([&] { send_data(relay, conn, bytes, true); });
    // The local server takes nothing for a moment; the relay sends on
    // meanwhile. Nothing tells when the agent stops reading the relay, so
    // the pause is a short wait, ample for loopback to fill the queue.
    std::this_thread::sleep_for(local_pause);
    const auto received = connection->read_exactly(bytes.size());
    sender.join();
    ASSERT_TRUE(received.ok()) << received.error();
    EXPECT_TRUE(*received == bytes) << "the bytes differ";

    // The player is still there: its close is the next event, and the agent
    // sent no close of its own.
    relay.send_text(close_message(conn));
    EXPECT_EQ(run.next(), "PlayerCount 0");
    EXPECT_EQ(relay.next_text(), marker_close(relay));
}

// Many local servers that pause together hold more than a tunnel keeps for
// them; the relay reader waits for them, and once they read every byte
// arrives and no player is dropped.
TEST(PlayerConnections, LocalServersThatPauseTogetherGetEveryByte) {
    ScriptedRelay relay;
    EngineRun run;
    LocalTcpServer local;
    auto timings = engine_test::timings();
    timings.local_drain_limit = 5s;
    start_online(relay, run, tcp_settings(local.port()), timings, port_message(true));

    // Each less than one player's limit beyond what the system buffers for
    // it, all together well past what the tunnel queues for its local servers.
    constexpr int players = 16;
    constexpr std::size_t size = 6 * 1024 * 1024;
    std::vector<std::string> conns;
    std::vector<std::string> sent;
    std::vector<std::unique_ptr<LocalConnection>> connections;
    for (int i = 0; i < players; ++i) {
        conns.push_back(hex_conn(0xb0d000 + i));
        sent.push_back(devstack::pattern(size, static_cast<char>(i)));
        relay.send_text(connect_message(conns.back()));
        EXPECT_EQ(run.take(2), (Lines{"PlayerCount " + std::to_string(i + 1), connected_line(local.port())}));
        connections.push_back(local.accept());
        ASSERT_TRUE(connections.back());
    }
    std::thread sender([&] {
        constexpr std::size_t chunk = 64 * 1024;
        for (std::size_t at = 0; at < size; at += chunk) {
            for (int i = 0; i < players; ++i)
                relay.send_binary(binary_frame(1, conns[i], std::string_view(sent[i]).substr(at, chunk)));
        }
    });
    // The local servers take nothing for a moment (see above), then all
    // read at once.
    std::this_thread::sleep_for(local_pause);
    std::vector<Result<std::string>> received(players, fail("not read"));
    {
        std::vector<std::jthread> readers;
        for (int i = 0; i < players; ++i)
            readers.emplace_back([&, i] { received[i] = connections[i]->read_exactly(size, 20s); });
    }
    sender.join();
    for (int i = 0; i < players; ++i) {
        ASSERT_TRUE(received[i].ok()) << conns[i] << ": " << received[i].error();
        EXPECT_TRUE(*received[i] == sent[i]) << conns[i] << ": the bytes differ";
    }
    // Nobody was dropped: the agent sent no close, and every player is there.
    EXPECT_EQ(run.handle().player_count.load(), static_cast<std::uint64_t>(players));
    EXPECT_EQ(relay.next_text(), marker_close(relay));
}

TEST(PlayerConnections, AStalledRelayDisconnectsBusyPlayersOnly) {
    ScriptedRelay relay;
    EngineRun run;
    LocalTcpServer local;
    auto timings = engine_test::timings();
    timings.stall_limit = 200ms;
    start_online(relay, run, tcp_settings(local.port()), timings, port_message(true));

    const std::vector<std::string> busy{hex_conn(0xb0), hex_conn(0xb1), hex_conn(0xb2)};
    const std::vector<std::string> quiet{hex_conn(0xa0), hex_conn(0xa1)};
    std::map<std::string, std::unique_ptr<LocalConnection>> connections;
    // Each local connection learns which player it serves from its first 32 bytes.
    for (const auto* group : {&busy, &quiet}) {
        for (const auto& conn : *group) {
            relay.send_text(connect_message(conn));
            relay.send_binary(binary_frame(1, conn, conn));
        }
    }
    for (std::size_t i = 0; i < busy.size() + quiet.size(); ++i) {
        auto connection = local.accept();
        ASSERT_TRUE(connection);
        const auto name = connection->read_exactly(32);
        ASSERT_TRUE(name.ok()) << name.error();
        connections[*name] = std::move(connection);
    }
    ASSERT_EQ(connections.size(), 5u);
    run.until("PlayerCount 5");
    EXPECT_EQ(run.next(), connected_line(local.port()));

    relay.set_reading(false);
    for (const auto& conn : busy) connections[conn]->start_blasting();
    const std::string stalled = "Log Relay connection is stalled — disconnecting paused players.";
    std::size_t stall_lines = 0;
    std::vector<std::string> counts;
    while (stall_lines < busy.size() || counts.size() < busy.size()) {
        const auto line = run.next();
        if (!line) break;
        if (*line == stalled) {
            ++stall_lines;
        } else {
            counts.push_back(*line);
        }
    }
    EXPECT_EQ(stall_lines, busy.size());
    EXPECT_EQ(counts, (Lines{"PlayerCount 4", "PlayerCount 3", "PlayerCount 2"}));

    // Once the relay reads again, it hears of the three, and only of them.
    relay.set_reading(true);
    std::set<std::string> closed;
    Lines unexpected;
    while (closed.size() < busy.size()) {
        auto frame = relay.next_frame();
        if (!frame) break;
        if (auto payload = payload_of(*frame)) {
            if (std::find(busy.begin(), busy.end(), payload->conn) == busy.end())
                unexpected.push_back(payload->type + " " + payload->conn);
            continue;
        }
        bool known = false;
        for (const auto& conn : busy) {
            if (frame->bytes == close_message(conn)) {
                closed.insert(conn);
                known = true;
            }
        }
        if (!known) unexpected.push_back(frame->bytes);
    }
    EXPECT_EQ(closed.size(), busy.size());
    EXPECT_EQ(unexpected, Lines{});

    // The quiet players carry on both ways.
    EXPECT_EQ(run.handle().player_count.load(), quiet.size());
    for (const auto& conn : quiet) {
        relay.send_binary(binary_frame(1, conn, "still there?"));
        EXPECT_EQ(devstack::got(connections[conn]->read_exactly(12)), "still there?");
        ASSERT_TRUE(connections[conn]->write("yes").ok());
        EXPECT_EQ(next_payload(relay), "data " + conn + " yes binary");
    }
}

// One player's download must not hold another's bytes back: while the relay
// is behind, the busy player stops reading from its server, the quiet one
// does not, and its bytes go out ahead of the busy one's backlog.
TEST(PlayerConnections, AQuietPlayersBytesGoAheadOfABusyPlayersBacklog) {
    ScriptedRelay relay;
    EngineRun run;
    LocalTcpServer local;
    auto timings = engine_test::timings();
    timings.stall_limit = 200ms;
    start_online(relay, run, tcp_settings(local.port()), timings, port_message(true));

    const auto busy = hex_conn(0xb0);
    const auto quiet = hex_conn(0xa0);
    std::map<std::string, std::unique_ptr<LocalConnection>> connections;
    for (const auto& conn : {busy, quiet}) {
        relay.send_text(connect_message(conn));
        relay.send_binary(binary_frame(1, conn, conn));
        auto connection = local.accept();
        ASSERT_TRUE(connection);
        const auto name = connection->read_exactly(32);
        ASSERT_TRUE(name.ok()) << name.error();
        connections[*name] = std::move(connection);
    }
    run.until("PlayerCount 2");

    // The relay stops reading; the busy player fills the backlog and is the
    // one paused, until the stall rule ends it. What it had queued stays.
    relay.set_reading(false);
    connections[busy]->start_blasting();
    run.until("Log Relay connection is stalled — disconnecting paused players.");
    ASSERT_TRUE(connections[quiet]->write("hello").ok());

    // Only what was already under way comes before the quiet player's bytes,
    // not the megabytes queued behind it.
    relay.set_reading(true);
    std::uint64_t busy_bytes = 0;
    bool busy_closed = false;
    for (;;) {
        auto frame = relay.next_frame();
        ASSERT_TRUE(frame) << "the agent's frames stopped coming";
        if (auto payload = payload_of(*frame)) {
            if (payload->conn == quiet) {
                EXPECT_EQ(payload->bytes, "hello");
                break;
            }
            busy_bytes += payload->bytes.size();
        } else if (frame->bytes == close_message(busy)) {
            busy_closed = true;
        }
    }
    EXPECT_FALSE(busy_closed);
    EXPECT_LT(busy_bytes, 1'048'576u);
    // The busy player's backlog follows, then its close.
    std::uint64_t after = 0;
    for (;;) {
        auto frame = relay.next_frame();
        ASSERT_TRUE(frame) << "the agent's frames stopped coming";
        if (auto payload = payload_of(*frame)) {
            after += payload->bytes.size();
        } else if (frame->bytes == close_message(busy)) {
            break;
        }
    }
    EXPECT_GE(busy_bytes + after, tunnel::relay_backlog_limit);
}

// The stall rule is about a relay that takes nothing: one that keeps taking
// bytes, however slowly, keeps every player, though the backlog stays over
// its limit for many times the stall limit.
TEST(PlayerConnections, ARelayThatKeepsTakingBytesSlowlyStallsNobody) {
    ScriptedRelay relay;
    EngineRun run;
    LocalTcpServer local;
    auto timings = engine_test::timings();
    // Longer than a loaded machine leaves the relay's thread waiting between
    // two frames, and still a small part of the seconds the backlog lasts.
    timings.stall_limit = 500ms;
    timings.send_limit = 500ms;
    start_online(relay, run, tcp_settings(local.port()), timings, port_message(true));

    const auto conn = hex_conn(0xc0);
    auto connection = connected_player(relay, run, local, conn, true);
    ASSERT_TRUE(connection);
    relay.set_read_gap(5ms);
    const std::size_t size = 3 * tunnel::relay_backlog_limit;
    std::string sent(size, '\0');
    for (std::size_t i = 0; i < size; ++i) sent[i] = static_cast<char>(i * 131 % 251);
    std::thread writer([&] { EXPECT_TRUE(connection->write(sent).ok()); });
    std::string received;
    while (received.size() < size) {
        auto frame = relay.next_frame();
        if (!frame) break;
        auto payload = payload_of(*frame);
        if (!payload) {
            ADD_FAILURE() << "instead of data: " << frame->bytes;
            break;
        }
        received += payload->bytes;
    }
    writer.join();
    EXPECT_TRUE(received == sent) << "received " << received.size() << " of " << size << " bytes";
    EXPECT_EQ(run.handle().player_count.load(), 1u);
    EXPECT_TRUE(run.handle().online.load());
}

TEST(PlayerConnections, ALateEndOfAnOldConnectionLeavesTheNewOneWithTheSameIdOpen) {
    ScriptedRelay relay;
    EngineRun run;
    LocalTcpServer local;
    start_online(relay, run, tcp_settings(local.port()), timings(), port_message(true));

    const auto conn = hex_conn(42);
    auto old_connection = connected_player(relay, run, local, conn, true);
    ASSERT_TRUE(old_connection);
    // More than the system buffers hold: the old connection's writer is
    // still busy when the relay closes the id and opens it again at once.
    const auto old_bytes = devstack::pattern(6 * 1024 * 1024, 4);
    send_data(relay, conn, old_bytes, true);
    relay.send_text(close_message(conn));
    relay.send_text(connect_message(conn));
    EXPECT_EQ(run.take(3), (Lines{"PlayerCount 0", "PlayerCount 1", connected_line(local.port())}));

    // Only now can the old writer finish; it reports its end before the
    // local server sees it, and the relay would hear of it only if it were
    // taken for the new connection.
    const auto rest = old_connection->read_to_end();
    ASSERT_TRUE(rest.ok()) << rest.error();
    EXPECT_TRUE(*rest == old_bytes) << rest->size() << " bytes";
    auto new_connection = local.accept();
    ASSERT_TRUE(new_connection);
    relay.send_binary(binary_frame(1, conn, "new bytes"));
    EXPECT_EQ(devstack::got(new_connection->read_exactly(9)), "new bytes");
    ASSERT_TRUE(new_connection->write("answer").ok());
    EXPECT_EQ(next_payload(relay), "data " + conn + " answer binary");
    EXPECT_EQ(run.handle().player_count.load(), 1u);

    // The same when the old local server ends, with its writer still busy,
    // just after the relay's close (had it ended before, the agent would
    // rightly have told the relay).
    send_data(relay, conn, old_bytes, true);
    relay.send_text(close_message(conn));
    relay.send_text(connect_message(conn));
    EXPECT_EQ(run.take(3), (Lines{"PlayerCount 0", "PlayerCount 1", connected_line(local.port())}));
    new_connection->close();
    auto third = local.accept();
    ASSERT_TRUE(third);
    ASSERT_TRUE(third->write("third").ok());
    EXPECT_EQ(next_payload(relay), "data " + conn + " third binary");
    relay.send_binary(binary_frame(1, conn, "still open"));
    EXPECT_EQ(devstack::got(third->read_exactly(10)), "still open");
    // The old writer's write failed as the old server closed, before the
    // third wrote; had its end been taken for the third's, the close would
    // come before the marker's.
    EXPECT_EQ(relay.next_text(), marker_close(relay));
    EXPECT_EQ(run.handle().player_count.load(), 1u);
}

// --- Bedrock signaling ---------------------------------------------------------------

TEST(BedrockSignaling, RefusedWithoutABedrockPortOnEitherSide) {
    struct Case {
        const char* name;
        bool local_bedrock;
        std::optional<std::uint16_t> announced;
    };
    const Case cases[] = {
        {"no local bedrock port", false, 19133},
        {"no bedrock port announced", true, std::nullopt},
    };
    for (const auto& c : cases) {
        ScriptedRelay relay;
        EngineRun run;
        LocalTcpServer local;
        LocalTcpServer signaling;
        const ClosedUdpPort udp;
        auto settings = tcp_settings(local.port());
        if (c.local_bedrock) {
            settings.local_bedrock_port = signaling.port();
            settings.local_udp_port = udp.port();
        }
        start_online(relay, run, settings, timings(), port_message(false, c.announced));
        if (c.local_bedrock && !c.announced) {
            EXPECT_EQ(run.next(), "BedrockError Bedrock needs an updated relay with a separate TCP and UDP port. Java "
                                  "is still available.");
        }

        relay.send_text(connect_message("s1", R"(,"bedrock":true,"ip":"9.9.9.9")"));
        EXPECT_EQ(relay.next_text(), close_message("s1")) << c.name;
        // Nothing was logged or counted: the next events are the player's.
        relay.send_text(connect_message("p1"));
        EXPECT_EQ(run.take(2), (Lines{"PlayerCount 1", connected_line(local.port())})) << c.name;
    }
}

TEST(BedrockSignaling, AdmittedWithBothPortsAndNeverCounted) {
    ScriptedRelay relay;
    EngineRun run;
    LocalTcpServer local;
    LocalTcpServer signaling;
    const ClosedUdpPort udp;
    auto settings = tcp_settings(local.port());
    settings.local_bedrock_port = signaling.port();
    settings.local_udp_port = udp.port();
    start_online(relay, run, settings, timings(), port_message(true, 19133));

    const auto s1 = hex_conn(0x51), p1 = hex_conn(0x91);
    relay.send_text(connect_message(s1, R"(,"bedrock":true,"ip":"9.9.9.9")"));
    EXPECT_EQ(run.take(2), (Lines{"PlayerCount 0", "Log Bedrock signaling connected from 9.9.9.9 → " + target(signaling.port())}));
    auto signaling_connection = signaling.accept();
    ASSERT_TRUE(signaling_connection);
    relay.send_binary(binary_frame(1, s1, "offer"));
    EXPECT_EQ(devstack::got(signaling_connection->read_exactly(5)), "offer");
    ASSERT_TRUE(signaling_connection->write("answer").ok());
    EXPECT_EQ(next_payload(relay), "data " + s1 + " answer binary");

    relay.send_text(connect_message(p1));
    EXPECT_EQ(run.take(2), (Lines{"PlayerCount 1", connected_line(local.port())}));
    EXPECT_EQ(run.handle().player_count.load(), 1u);
    // A duplicate stays a duplicate whatever it asks for.
    relay.send_text(connect_message(s1, R"(,"bedrock":true)"));
    EXPECT_EQ(run.next(), "Log Ignored duplicate connect for an already-open connection.");

    relay.send_text(close_message(s1));
    EXPECT_EQ(run.next(), "PlayerCount 1");
    EXPECT_EQ(devstack::got(signaling_connection->read_to_end()), "");
}

}  // namespace
}  // namespace lumenrift::engine_test

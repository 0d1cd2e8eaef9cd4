// Datagram peers between a scripted relay and local UDP servers: one local
// socket per peer, answers back in both framings, the size limits, the cap,
// the idle end, and the gates on configured and announced ports.

#include "engine_fixture.hpp"
#include "local_game_servers.hpp"
#include "scripted_relay.hpp"

#include "devstack/relay_fixture.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lumenrift::engine_test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The relay sends one datagram for `conn` in the chosen framing.
void send_datagram(ScriptedRelay& relay, bool binary, bool voice, const std::string& conn, std::string_view bytes) {
    // Binary kind 2 matches the text type "udp" and kind 3 matches "voice_udp".
    if (binary) {
        relay.send_binary(binary_frame(voice ? 3 : 2, conn, bytes));
    } else {
        relay.send_text(text_payload(voice ? "voice_udp" : "udp", conn, bytes));
    }
}

// Puts a receive error in brackets in place of the bytes, so a comparison with the expected text
// fails and shows the reason.
std::string received(LocalUdpServer& server) {
    auto datagram = server.receive();
    return datagram ? datagram->bytes : "(" + datagram.error() + ")";
}

// The parameter says whether the relay agrees to binary frames; each TEST_P below runs once with
// either value.
class DatagramFraming : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(DatagramPeers, DatagramFraming, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "BinaryFrames" : "TextMessages"; });

TEST_P(DatagramFraming, EachPeerHasItsOwnLocalSocketAndGetsItsAnswers) {
    const bool binary = GetParam();
    ScriptedRelay relay;
    EngineRun run;
    LocalUdpServer game, voice, elsewhere;
    auto settings = settings_for({});
    const ClosedPort no_tcp_server;
    settings.local_tcp_port = no_tcp_server.port();
    settings.local_udp_port = game.port();
    settings.local_voice_port = voice.port();
    start_online(relay, run, settings, quick_timings(), port_message(binary, std::nullopt, 4002));

    const auto p1 = hex_conn(0x1001), p2 = hex_conn(0x1002);
    send_datagram(relay, binary, false, p1, "p1 first");
    send_datagram(relay, binary, false, p2, "p2 first");
    send_datagram(relay, binary, false, p1, "p1 second");
    std::vector<LocalDatagram> got;
    for (int i = 0; i < 3; ++i) {
        auto datagram = game.receive();
        ASSERT_TRUE(datagram.ok()) << datagram.error();
        got.push_back(*datagram);
    }
    // One socket per peer: p1's two datagrams share a port that p2's differs from.
    std::map<std::string, std::set<std::uint16_t>> ports;
    for (const auto& datagram : got) ports[datagram.bytes.substr(0, 2)].insert(datagram.from.port());
    ASSERT_EQ(ports["p1"].size(), 1u);
    ASSERT_EQ(ports["p2"].size(), 1u);
    EXPECT_NE(*ports["p1"].begin(), *ports["p2"].begin());
    const boost::asio::ip::udp::endpoint to_p1(boost::asio::ip::make_address("127.0.0.1"), *ports["p1"].begin());
    const boost::asio::ip::udp::endpoint to_p2(boost::asio::ip::make_address("127.0.0.1"), *ports["p2"].begin());
    EXPECT_EQ(run.handle().datagram_count.load(), 2u);

    const std::string framing = binary ? " binary" : " text";
    game.send_to(to_p2, "for p2");
    EXPECT_EQ(next_payload(relay), "udp " + p2 + " for p2" + framing);
    // Answers from any address and port count.
    elsewhere.send_to(to_p1, "for p1 from elsewhere");
    EXPECT_EQ(next_payload(relay), "udp " + p1 + " for p1 from elsewhere" + framing);

    // Voice peers live in a table of their own, even under the same id.
    send_datagram(relay, binary, true, p1, "voice p1");
    auto spoken = voice.receive();
    ASSERT_TRUE(spoken.ok()) << spoken.error();
    EXPECT_EQ(spoken->bytes, "voice p1");
    EXPECT_NE(spoken->from.port(), to_p1.port());
    voice.send_to(spoken->from, "voice answer");
    EXPECT_EQ(next_payload(relay), "voice_udp " + p1 + " voice answer" + framing);
    EXPECT_EQ(run.handle().datagram_count.load(), 3u);

    // A peer id without a binary id stays on text messages.
    send_datagram(relay, false, false, "peer-text-only", "plain");
    auto plain = game.receive();
    ASSERT_TRUE(plain.ok()) << plain.error();
    game.send_to(plain->from, "plain answer");
    EXPECT_EQ(next_payload(relay), "udp peer-text-only plain answer text");
}

TEST_P(DatagramFraming, DatagramsOfOneTo2048BytesPassEitherWay) {
    const bool binary = GetParam();
    ScriptedRelay relay;
    EngineRun run;
    LocalUdpServer game;
    auto settings = settings_for({});
    const ClosedPort no_tcp_server;
    settings.local_tcp_port = no_tcp_server.port();
    settings.local_udp_port = game.port();
    start_online(relay, run, settings, quick_timings(), port_message(binary));

    const auto peer = hex_conn(0x2048);
    const auto largest = devstack::pattern(2048, 1);
    send_datagram(relay, binary, false, peer, largest);
    auto first = game.receive();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(first->bytes == largest) << first->bytes.size() << " bytes";

    // Too large and empty ones are dropped; the next small one comes first.
    send_datagram(relay, binary, false, peer, devstack::pattern(2049, 2));
    send_datagram(relay, binary, false, peer, "");
    send_datagram(relay, binary, false, peer, "x");
    EXPECT_EQ(received(game), "x");

    game.send_to(first->from, largest);
    auto answer = relay.next_frame();
    ASSERT_TRUE(answer);
    const auto payload = payload_of(*answer);
    ASSERT_TRUE(payload);
    EXPECT_TRUE(payload->bytes == largest) << payload->bytes.size() << " bytes";
    game.send_to(first->from, devstack::pattern(2049, 3));
    game.send_to(first->from, devstack::pattern(65000, 4));
    game.send_to(first->from, "y");
    EXPECT_EQ(next_payload(relay), "udp " + peer + " y" + (binary ? " binary" : " text"));
    EXPECT_EQ(run.handle().datagram_count.load(), 1u);
}

TEST(DatagramPeers, The257thPeerIsDroppedSilently) {
    ScriptedRelay relay;
    EngineRun run;
    LocalUdpServer game;
    auto settings = settings_for({});
    const ClosedPort no_tcp_server;
    settings.local_tcp_port = no_tcp_server.port();
    settings.local_udp_port = game.port();
    start_online(relay, run, settings, quick_timings(), port_message(true));

    std::set<std::uint16_t> ports;
    std::uint16_t first_port = 0;
    for (int i = 0; i < 256; ++i) {
        relay.send_binary(binary_frame(2, hex_conn(i), "peer " + std::to_string(i)));
        auto datagram = game.receive();
        ASSERT_TRUE(datagram.ok()) << i << ": " << datagram.error();
        EXPECT_EQ(datagram->bytes, "peer " + std::to_string(i));
        ports.insert(datagram->from.port());
        if (i == 0) first_port = datagram->from.port();
    }
    EXPECT_EQ(ports.size(), 256u);
    EXPECT_EQ(run.handle().datagram_count.load(), 256u);

    relay.send_binary(binary_frame(2, hex_conn(256), "one too many"));
    relay.send_text(text_payload("udp", "another-one", "also too many"));
    relay.send_binary(binary_frame(2, hex_conn(0), "peer 0 again"));
    auto next = game.receive();
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next->bytes, "peer 0 again");
    EXPECT_EQ(next->from.port(), first_port);
    // Nothing was said about the dropped ones.
    EXPECT_EQ(relay.next_text(), marker_close(relay));
    EXPECT_EQ(run.handle().datagram_count.load(), 256u);
}

TEST(DatagramPeers, AnIdlePeerEndsAndTheRelayIsTold) {
    ScriptedRelay relay;
    EngineRun run;
    LocalUdpServer game, voice;
    auto settings = settings_for({});
    const ClosedPort no_tcp_server;
    settings.local_tcp_port = no_tcp_server.port();
    settings.local_udp_port = game.port();
    settings.local_voice_port = voice.port();
    auto timings = quick_timings();
    timings.datagram_idle_limit = 300ms;
    start_online(relay, run, settings, timings, port_message(false, std::nullopt, 4002));

    relay.send_text(text_payload("udp", "g1", "hello"));
    auto datagram = game.receive();
    ASSERT_TRUE(datagram.ok()) << datagram.error();
    const auto started = std::chrono::steady_clock::now();
    game.send_to(datagram->from, "answer");
    EXPECT_EQ(next_payload(relay), "udp g1 answer text");
    EXPECT_EQ(relay.next_text(), R"({"type":"udp_close","conn":"g1"})");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 290ms);
    EXPECT_EQ(run.handle().datagram_count.load(), 0u);

    relay.send_text(text_payload("voice_udp", "v1", "talk"));
    EXPECT_EQ(received(voice), "talk");
    EXPECT_EQ(relay.next_text(), R"({"type":"voice_udp_close","conn":"v1"})");
    EXPECT_EQ(run.handle().datagram_count.load(), 0u);

    // A peer that keeps passing datagrams stays: three rounds, each well
    // inside the limit, add up to more than it.
    relay.send_text(text_payload("udp", "busy", "0"));
    auto busy = game.receive();
    ASSERT_TRUE(busy.ok()) << busy.error();
    for (int round = 1; round <= 3; ++round) {
        // Only time passing shows a peer outliving its limit; half of it
        // leaves the peer a wide margin in each round.
        std::this_thread::sleep_for(timings.datagram_idle_limit / 2);
        game.send_to(busy->from, std::to_string(round));
        EXPECT_EQ(next_payload(relay), "udp busy " + std::to_string(round) + " text");
    }
    EXPECT_EQ(run.handle().datagram_count.load(), 1u);
    EXPECT_EQ(relay.next_text(), R"({"type":"udp_close","conn":"busy"})");
}

TEST(DatagramPeers, TheRelaysUdpCloseEndsAPeerSilently) {
    ScriptedRelay relay;
    EngineRun run;
    LocalUdpServer game, voice;
    auto settings = settings_for({});
    const ClosedPort no_tcp_server;
    settings.local_tcp_port = no_tcp_server.port();
    settings.local_udp_port = game.port();
    settings.local_voice_port = voice.port();
    auto timings = quick_timings();
    timings.datagram_idle_limit = 300ms;
    start_online(relay, run, settings, timings, port_message(false, std::nullopt, 4002));

    relay.send_text(text_payload("udp", "g1", "hello"));
    EXPECT_EQ(received(game), "hello");
    relay.send_text(text_payload("voice_udp", "v1", "talk"));
    EXPECT_EQ(received(voice), "talk");
    EXPECT_EQ(run.handle().datagram_count.load(), 2u);

    relay.send_text(R"({"type":"udp_close","conn":"g1"})");
    relay.send_text(R"({"type":"voice_udp_close","conn":"v1"})");
    EXPECT_EQ(relay.next_text(), marker_close(relay));
    EXPECT_EQ(run.handle().datagram_count.load(), 0u);
    // A peer opened now ends by itself after the idle limit, later than g1
    // or v1 still running would have: nothing of theirs comes before it.
    relay.send_text(text_payload("udp", "later", "after them"));
    EXPECT_EQ(received(game), "after them");
    EXPECT_EQ(relay.next_text(), R"({"type":"udp_close","conn":"later"})");
}

TEST(DatagramPeers, ALocalServerNotListeningDoesNotEndThePeer) {
    ScriptedRelay relay;
    EngineRun run;
    std::optional<LocalUdpServer> game(std::in_place);
    const auto port = game->port();
    auto settings = settings_for({});
    const ClosedPort no_tcp_server;
    settings.local_tcp_port = no_tcp_server.port();
    settings.local_udp_port = port;
    start_online(relay, run, settings, quick_timings(), port_message(false));

    relay.send_text(text_payload("udp", "g1", "hello"));
    auto first = game->receive();
    ASSERT_TRUE(first.ok()) << first.error();
    const auto peer_port = first->from.port();

    // Nothing listens for a while: the system answers each datagram with
    // "port unreachable".
    game.reset();
    for (int i = 0; i < 3; ++i) relay.send_text(text_payload("udp", "g1", "lost"));
    // The session sends each datagram as it handles it, so they are out,
    // and refused, before the marker's close is.
    EXPECT_EQ(relay.next_text(), marker_close(relay));

    game.emplace(port);
    relay.send_text(text_payload("udp", "g1", "back"));
    for (;;) {
        auto datagram = game->receive();
        ASSERT_TRUE(datagram.ok()) << datagram.error();
        EXPECT_EQ(datagram->from.port(), peer_port) << "the peer's socket changed";
        if (datagram->bytes == "back") {
            game->send_to(datagram->from, "answer");
            break;
        }
    }
    EXPECT_EQ(next_payload(relay), "udp g1 answer text");
    EXPECT_EQ(run.handle().datagram_count.load(), 1u);
}

TEST(DatagramPeers, DatagramsWaitForTheirPortsToBeConfiguredAndAnnounced) {
    ScriptedRelay relay;
    EngineRun run;
    LocalUdpServer game, voice;
    LocalTcpServer signaling;
    auto settings = settings_for({relay.url()});
    const ClosedPort no_tcp_server;
    settings.local_tcp_port = no_tcp_server.port();
    settings.local_udp_port = game.port();
    settings.local_bedrock_port = signaling.port();
    settings.local_voice_port = voice.port();
    run.start(settings, quick_timings());
    ASSERT_TRUE(relay.accept_agent());

    // Before the relay answered: no ports announced yet.
    relay.send_text(text_payload("udp", "early", "early game"));
    relay.send_text(text_payload("voice_udp", "early", "early voice"));
    // Announced without a Bedrock or voice port: both still wait.
    relay.send_text(port_message(false));
    run.until("Log Tunnel is live on public port 4000.");
    relay.send_text(text_payload("udp", "plain", "no bedrock port"));
    relay.send_text(text_payload("voice_udp", "plain", "no voice port"));
    EXPECT_EQ(relay.next_text(), marker_close(relay));
    EXPECT_EQ(run.handle().datagram_count.load(), 0u);

    // Both announced: both pass, and the first to reach each server is the
    // first sent after the announcement.
    relay.send_text(port_message(false, 19133, 4002));
    relay.send_text(text_payload("udp", "g1", "game now"));
    relay.send_text(text_payload("voice_udp", "v1", "voice now"));
    EXPECT_EQ(received(game), "game now");
    EXPECT_EQ(received(voice), "voice now");
    EXPECT_EQ(run.handle().datagram_count.load(), 2u);

    // The relay takes Bedrock back: game datagrams wait again, even for a
    // peer that is open, while voice goes on.
    relay.send_text(R"({"type":"udp_error","message":"Bedrock is off."})");
    relay.send_text(text_payload("udp", "g1", "after udp_error"));
    relay.send_text(text_payload("udp", "g2", "after udp_error"));
    relay.send_text(text_payload("voice_udp", "v1", "voice still"));
    EXPECT_EQ(received(voice), "voice still");
    relay.send_text(port_message(false, 19133, 4002));
    relay.send_text(text_payload("udp", "g1", "game again"));
    EXPECT_EQ(received(game), "game again");
    EXPECT_EQ(run.handle().datagram_count.load(), 2u);
}

TEST(DatagramPeers, PortsThatAreNotConfiguredDropDatagrams) {
    ScriptedRelay relay;
    EngineRun run;
    auto settings = settings_for({});
    const ClosedPort no_tcp_server;
    settings.local_tcp_port = no_tcp_server.port();
    // The relay offers every port; the tunnel forwards none of them.
    start_online(relay, run, settings, quick_timings(), port_message(true, 19133, 4002));

    relay.send_text(text_payload("udp", "g1", "game"));
    relay.send_text(text_payload("voice_udp", "v1", "voice"));
    relay.send_binary(binary_frame(2, hex_conn(1), "game"));
    relay.send_binary(binary_frame(3, hex_conn(2), "voice"));
    EXPECT_EQ(relay.next_text(), marker_close(relay));
    EXPECT_EQ(run.handle().datagram_count.load(), 0u);
}

TEST(DatagramPeers, AJavaTunnelPassesGameDatagramsBeforeTheAnswer) {
    ScriptedRelay relay;
    EngineRun run;
    LocalUdpServer game;
    auto settings = settings_for({relay.url()});
    const ClosedPort no_tcp_server;
    settings.local_tcp_port = no_tcp_server.port();
    settings.local_udp_port = game.port();
    run.start(settings, quick_timings());
    ASSERT_TRUE(relay.accept_agent());
    relay.send_text(text_payload("udp", "g1", "before the answer"));
    EXPECT_EQ(received(game), "before the answer");
    EXPECT_EQ(run.handle().datagram_count.load(), 1u);
}

}  // namespace
}  // namespace lumenrift::engine_test

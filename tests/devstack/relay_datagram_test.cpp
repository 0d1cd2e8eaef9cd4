// Datagram peers on the public, Bedrock and voice ports, in both framings.

#include "relay_fixture.hpp"

#include "encoding/hex.hpp"
#include "support/loopback_peers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace lumenrift::devstack {
namespace {

using namespace std::chrono_literals;

// These tests drive a relay running in-process from both ends: UDP peers send to its public ports,
// and an agent's WebSocket reads and answers what arrives. The parameterized tests cover
// registration, the port peers use and the message type for each kind of traffic, once with text
// messages and once with binary frames. The two remaining tests set their own relay options to
// examine queue order under load and the forgetting of quiet peers. Each test starts its own
// relay, so conns and queues are not shared between them.
struct DatagramCase {
    const char* name;
    const char* asked;     // registration members
    const char* port_key;  // where peers send
    const char* type;      // how their datagrams reach the agent
};

const DatagramCase datagram_cases[] = {
    {"GameOnThePublicPort", R"("udp":true)", "port", "udp"},
    {"BedrockGameTraffic", R"("udp":true,"bedrock":true)", "bedrock_port", "udp"},
    {"Voice", R"("voice":true)", "voice_port", "voice_udp"},
};

// The bool of the parameter selects the framing. It has to reach both the registration, through
// `asked()`, and each payload helper, through `binary()`, because the helpers accept only the
// framing they are told to expect.
class RelayDatagram : public ::testing::TestWithParam<std::tuple<DatagramCase, bool>> {
protected:
    const DatagramCase& kind() const { return std::get<0>(GetParam()); }
    bool binary() const { return std::get<1>(GetParam()); }
    // The members are spliced into the registration's JSON, so the extra one brings its own comma:
    // `"voice":true` becomes `"voice":true,"bin":1`.
    std::string asked() const { return std::string(kind().asked) + (binary() ? R"(,"bin":1)" : ""); }
};

// Three kinds times two framings give six instances of each test, named by joining both parts, for
// example `VoiceBinaryFrames`.
INSTANTIATE_TEST_SUITE_P(RelayPorts, RelayDatagram, ::testing::Combine(::testing::ValuesIn(datagram_cases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "BinaryFrames" : "TextMessages");
                         });

TEST_P(RelayDatagram, EachPeerIsOneConnAndAnswersGoBackToIt) {
    RunningRelay relay;
    auto agent = connect_agent(relay.port(), registration("token-1", asked()));
    const auto port = agent.port(kind().port_key);
    testing::UdpPeer first, second;

    ASSERT_TRUE(first.send_to(port, "one").ok());
    // Reading before the second peer sends fixes which message belongs to which peer; datagrams
    // from two sockets have no order between them.
    const auto from_first = read_payload(agent.ws, binary());
    ASSERT_TRUE(second.send_to(port, "two").ok());
    const auto from_second = read_payload(agent.ws, binary());
    EXPECT_EQ(from_first.type, kind().type);
    EXPECT_EQ(from_first.bytes, "one");
    EXPECT_EQ(from_second.bytes, "two");
    EXPECT_NE(from_first.conn, from_second.conn);

    // The same peer keeps its conn.
    ASSERT_TRUE(first.send_to(port, "again").ok());
    EXPECT_EQ(read_payload(agent.ws, binary()).conn, from_first.conn);

    // Answered in the reverse of the order the peers last spoke, so only the conn can bring each
    // answer to its peer.
    send_payload(agent.ws, binary(), {kind().type, from_second.conn, "to two"});
    send_payload(agent.ws, binary(), {kind().type, from_first.conn, "to one"});
    const auto at_first = first.receive();
    const auto at_second = second.receive();
    ASSERT_TRUE(at_first.ok() && at_second.ok());
    EXPECT_EQ(at_first->bytes, "to one");
    EXPECT_EQ(at_second->bytes, "to two");
    // The answer has to leave from the port the peer sent to, not from some other socket of the
    // relay.
    EXPECT_EQ(at_first->from_port, port);
}

TEST_P(RelayDatagram, OnlyDatagramsOfOneTo2048BytesPass) {
    RunningRelay relay;
    auto agent = connect_agent(relay.port(), registration("token-1", asked()));
    const auto port = agent.port(kind().port_key);
    testing::UdpPeer peer;

    // What is dropped shows by what arrives first.
    ASSERT_TRUE(peer.send_to(port, pattern(2049)).ok());
    ASSERT_TRUE(peer.send_to(port, pattern(2048)).ok());
    const auto in = read_payload(agent.ws, binary());
    EXPECT_EQ(in.bytes, pattern(2048));

    // Too long, empty, then exactly at the limit. The seeds 1 and 2 give the two long payloads
    // different bytes, so the refused one cannot be mistaken for the one expected.
    send_payload(agent.ws, binary(), {kind().type, in.conn, pattern(2049, 1)});
    send_payload(agent.ws, binary(), {kind().type, in.conn, ""});
    send_payload(agent.ws, binary(), {kind().type, in.conn, pattern(2048, 2)});
    const auto out = peer.receive();
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->bytes, pattern(2048, 2));
}

TEST_P(RelayDatagram, ClosedPeerComesBackAsANewConn) {
    RunningRelay relay;
    auto agent = connect_agent(relay.port(), registration("token-1", asked()));
    const auto port = agent.port(kind().port_key);
    testing::UdpPeer peer;
    ASSERT_TRUE(peer.send_to(port, "hello").ok());
    const std::string conn = read_payload(agent.ws, binary()).conn;

    // The close type is the datagram type with a suffix, `udp_close` or `voice_udp_close`, and it
    // goes as JSON text even when payloads are binary.
    const std::string close_type = std::string(kind().type) + "_close";
    ASSERT_TRUE(agent.ws.send_text(R"({"type":")" + close_type + R"(","conn":")" + conn + "\"}").ok());
    // The pong shows the close was handled before the peer speaks again.
    ASSERT_TRUE(agent.ws.send_text(R"({"type":"ping"})").ok());
    ASSERT_EQ(read_json(agent.ws).at("type"), "pong");

    ASSERT_TRUE(peer.send_to(port, "back").ok());
    const auto back = read_payload(agent.ws, binary());
    EXPECT_EQ(back.bytes, "back");
    EXPECT_NE(back.conn, conn);
}

TEST(RelayDatagramFlow, DatagramsGoAheadOfALongQueueToTheAgent) {
    RelayOptions options;
    options.agent_backlog_limit = 256 * 1024 * 1024;  // the player is never paused
    options.datagram_max_wait = 60s;                   // and no datagram is too old
    RunningRelay relay(options);
    auto agent = connect_agent(relay.port(), registration("token-1", R"("bin":1,"udp":true)"));
    testing::TcpPeer player;
    ASSERT_TRUE(player.connect(agent.port()).ok());
    // The player's `connect` message is taken off first, since the loop below accepts nothing but
    // binary payloads.
    ASSERT_EQ(read_json(agent.ws).at("type"), "connect");

    // More than every socket buffer on the way can hold, with the agent not
    // reading: megabytes come to wait at the relay. Once half of it does, no
    // socket can take enough of it for the queue to drain.
    const std::size_t size = 32 * 1024 * 1024;
    ASSERT_TRUE(player.send(pattern(size)).ok());
    // Bytes the relay reports as waiting for this agent, or 0 while no agent with its token is
    // listed, which keeps the polling loop going until its deadline.
    const auto queued = [&relay] {
        for (const auto& entry : relay->agents()) {
            if (entry.at("token") == "token-1") return entry.at("queued").to_number<std::size_t>();
        }
        return std::size_t{0};
    };
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (queued() < size / 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_GE(queued(), size / 2) << "the relay did not queue the player's bytes";
    // The baseline for the wait below: each datagram adds a 17-byte header and 7 bytes of text, so
    // three raise the count by 72.
    const std::size_t waiting = queued();
    testing::UdpPeer peer;
    const std::vector<std::string> sent{"early 1", "early 2", "early 3"};
    for (const auto& datagram : sent) ASSERT_TRUE(peer.send_to(agent.port(), datagram).ok());
    // The datagrams are queued once the relay's count shows them.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (queued() < waiting + 3 * (17 + 7) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);

    std::size_t received = 0, received_before_datagrams = 0;
    std::vector<std::string> datagrams;
    // A failed read returns an empty payload that adds nothing to `received`, so without the
    // failure check the loop would never end.
    while (received < size && !::testing::Test::HasFailure()) {
        const auto payload = read_payload(agent.ws, true);
        if (payload.type == "udp") {
            datagrams.push_back(payload.bytes);
            // Records how many player bytes came before the third and last datagram; the bound
            // checked below is 8 MiB of the 32 MiB sent.
            if (datagrams.size() == sent.size()) received_before_datagrams = received;
        }
        if (payload.type == "data") received += payload.bytes.size();
    }
    EXPECT_EQ(datagrams, sent);
    // Only what was in the sockets or committed to the write under way went
    // first, not the megabytes queued at the relay.
    EXPECT_LT(received_before_datagrams, size / 4) << "datagrams waited behind the player's bytes";
}

TEST(RelayDatagramIdle, QuietPeerIsForgottenAndTheAgentTold) {
    RelayOptions options;
    options.udp_idle_timeout = 50ms;
    RunningRelay relay(options);
    // With binary framing the datagrams arrive as binary frames and the closes as text, which is
    // how the loop tells them apart.
    auto agent = connect_agent(relay.port(), registration("token-1", R"("bin":1,"udp":true,"voice":true)"));
    testing::UdpPeer game, voice;
    ASSERT_TRUE(game.send_to(agent.port(), "g").ok());
    ASSERT_TRUE(voice.send_to(agent.port("voice_port"), "v").ok());

    // Each peer's datagram comes before its close; the two peers may interleave.
    std::string game_conn, voice_conn;
    std::set<std::string> closes;
    // Two datagrams and two closes, four messages in all.
    for (int i = 0; i < 4; ++i) {
        const auto message = agent.ws.read();
        ASSERT_TRUE(message.ok()) << message.error();
        if (!message->binary) {
            closes.insert(message->bytes);
            continue;
        }
        // Byte 0 is the kind, bytes 1 to 16 are the conn and the payload starts at 17. The conn is
        // turned into lowercase hex because the close messages carry it in that form.
        const auto* id = reinterpret_cast<const std::uint8_t*>(message->bytes.data() + 1);
        (message->bytes.substr(17) == "g" ? game_conn : voice_conn) = encoding::hex_lower(std::span(id, 16));
    }
    // Comparing sets leaves the order of the two closes open while still requiring each to name
    // the conn its own datagram came with.
    EXPECT_EQ(closes, (std::set<std::string>{R"({"type":"udp_close","conn":")" + game_conn + "\"}",
                                             R"({"type":"voice_udp_close","conn":")" + voice_conn + "\"}"}));

    // The same socket speaks again after its close, so a repeated conn would mean the relay still
    // remembered it.
    ASSERT_TRUE(game.send_to(agent.port(), "g").ok());
    EXPECT_NE(read_payload(agent.ws, true).conn, game_conn);
}

}  // namespace
}  // namespace lumenrift::devstack

// Players' TCP connections carried over the agent's WebSocket, in both framings.

#include "relay_fixture.hpp"

#include "json/read.hpp"
#include "support/loopback_peers.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumenrift::devstack {
namespace {

using namespace std::chrono_literals;
using Keys = std::vector<std::string>;

// Runs a relay, registers an agent over its WebSocket and connects players to the port named in
// the agent's answer, then checks what each side gets to see. The relay tells the agent of a new
// player in a "connect" message, and the conn in it (32 lowercase hex digits) marks that player's
// payloads and its close from then on. Messages are read in the order they come, so expect_connect
// has to follow each player's connect before anything else is read from the agent. RelayPlayer
// runs its tests once per framing; the plain tests register with binary frames.
bool is_conn(const std::string& conn) {
    return conn.size() == 32 && conn.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Reads payload messages for `conn` until `size` bytes arrived (TCP may split them).
std::string read_player_bytes(testing::WsClient& ws, bool binary, const std::string& conn, std::size_t size) {
    std::string bytes;
    // A failed EXPECT does not leave the loop by itself, so without the HasFailure check a
    // connection that has ended would be read forever. The check covers the whole test: after an
    // earlier failure this returns an empty string at once.
    while (bytes.size() < size && !::testing::Test::HasFailure()) {
        const auto payload = read_payload(ws, binary);
        EXPECT_EQ(payload.type, "data");
        EXPECT_EQ(payload.conn, conn);
        // Payloads are added whole, so a relay that sends too much makes the result longer than
        // `size`, and the caller's comparison fails.
        bytes += payload.bytes;
    }
    return bytes;
}

// The relay's "connect" for a player that just connected, naming the
// player's address unless the relay was told to leave it out; returns its conn.
std::string expect_connect(TestAgent& agent, const testing::TcpPeer& player, bool bedrock = false, bool with_ip = true) {
    const auto connect = read_json(agent.ws);
    // Keys is a vector, so the order counts too: with both flags set the relay must send type,
    // conn, bedrock, ip and nothing else.
    Keys keys = bedrock ? Keys{"type", "conn", "bedrock"} : Keys{"type", "conn"};
    if (with_ip) keys.push_back("ip");
    EXPECT_EQ(keys_of(connect), keys) << boost::json::serialize(connect);
    EXPECT_EQ(connect.at("type"), "connect");
    // A missing "ip" has already failed the key check; asking again keeps at() from throwing on
    // top of it.
    if (with_ip && connect.contains("ip")) {
        EXPECT_EQ(connect.at("ip"), player.local_address().c_str());
    }
    // A conn that is missing becomes "", which is_conn refuses, so it shows up as a failed check.
    // The copy is needed because `connect` ends with this function.
    const std::string conn(json::string_member(connect, "conn").value_or(""));
    EXPECT_TRUE(is_conn(conn)) << conn;
    return conn;
}

// The parameter is the framing: true for binary frames, false for payloads carried as base64 in
// JSON text.
class RelayPlayer : public ::testing::TestWithParam<bool> {
protected:
    bool binary() const { return GetParam(); }
    // The extra members for registration(): an agent that leaves "bin" out gets text messages.
    std::string frames() const { return binary() ? R"("bin":1)" : ""; }
};

// Names the two runs by their framing, where gtest would otherwise number them 0 and 1.
INSTANTIATE_TEST_SUITE_P(RelayFraming, RelayPlayer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "BinaryFrames" : "TextMessages"; });

TEST_P(RelayPlayer, BytesCrossBothWaysAndTheAgentsCloseComesAfterWhatWasQueued) {
    RunningRelay relay;
    auto agent = connect_agent(relay.port(), registration("token-1", frames()));
    testing::TcpPeer player;
    ASSERT_TRUE(player.connect(agent.port()).ok());
    const std::string conn = expect_connect(agent, player);

    const std::string up = pattern(100 * 1024, 1);
    ASSERT_TRUE(player.send(up).ok());
    EXPECT_EQ(read_player_bytes(agent.ws, binary(), conn, up.size()), up);

    // Several messages, then the close right behind them: the player gets
    // every byte in order, then the end of the stream.
    const std::string down = pattern(300 * 1024, 2);
    // 300 KiB in steps of 64 KiB makes five messages, the last of 44 KiB because substr stops at
    // the end of the string.
    for (std::size_t at = 0; at < down.size(); at += 64 * 1024)
        send_payload(agent.ws, binary(), {"data", conn, down.substr(at, 64 * 1024)});
    // The close is JSON text in both framings; only payloads change their form.
    ASSERT_TRUE(agent.ws.send_text(R"({"type":"close","conn":")" + conn + "\"}").ok());
    // Reading to the end instead of a fixed count catches extra bytes as well as missing ones, and
    // a stream that is never ended.
    const auto received = player.read_to_end();
    ASSERT_TRUE(received.ok()) << received.error();
    EXPECT_EQ(*received, down);
}

// Their reads may travel in buffers another player filled before: each frame
// must still carry its own player's conn and bytes.
TEST_P(RelayPlayer, PlayersSendingAtOnceKeepTheirOwnBytes) {
    RunningRelay relay;
    auto agent = connect_agent(relay.port(), registration("token-1", frames()));
    testing::TcpPeer first, second;
    ASSERT_TRUE(first.connect(agent.port()).ok());
    // Taken before the second player connects, so that each conn is surely matched with its own
    // player.
    const std::string first_conn = expect_connect(agent, first);
    ASSERT_TRUE(second.connect(agent.port()).ok());
    const std::string second_conn = expect_connect(agent, second);

    const std::string from_first = pattern(1024 * 1024, 4), from_second = pattern(1024 * 1024, 5);
    // One player sends from a thread while the other sends from here, so that the relay has both
    // streams in hand at the same time.
    std::thread sender([&] { EXPECT_TRUE(second.send(from_second).ok()); });
    ASSERT_TRUE(first.send(from_first).ok());
    sender.join();

    std::string at_first, at_second;
    // The frames of the two players may come in any mixture, so the loop goes on until both have
    // all their bytes.
    while ((at_first.size() < from_first.size() || at_second.size() < from_second.size()) && !HasFailure()) {
        const auto payload = read_payload(agent.ws, binary());
        ASSERT_EQ(payload.type, "data");
        // The line below counts whatever is not the first player's as the second's, so a foreign
        // conn has to be stopped here.
        ASSERT_TRUE(payload.conn == first_conn || payload.conn == second_conn) << payload.conn;
        (payload.conn == first_conn ? at_first : at_second) += payload.bytes;
    }
    // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both strings, 1 MiB each,
    // on a mismatch.
    EXPECT_TRUE(at_first == from_first);
    EXPECT_TRUE(at_second == from_second);
}

TEST_P(RelayPlayer, PlayerLeavingIsReportedAndOthersCarryOn) {
    RunningRelay relay;
    auto agent = connect_agent(relay.port(), registration("token-1", frames()));
    testing::TcpPeer leaving, staying;
    ASSERT_TRUE(leaving.connect(agent.port()).ok());
    const std::string leaving_conn = expect_connect(agent, leaving);
    ASSERT_TRUE(staying.connect(agent.port()).ok());
    const std::string staying_conn = expect_connect(agent, staying);
    EXPECT_NE(leaving_conn, staying_conn);

    leaving.close();
    // Comparing the serialized text pins the whole message: these two members, in this order, and
    // no others.
    EXPECT_EQ(boost::json::serialize(read_json(agent.ws)), R"({"type":"close","conn":")" + leaving_conn + "\"}");

    // The other conn must still lead to its player after the first one is gone.
    send_payload(agent.ws, binary(), {"data", staying_conn, "still here"});
    EXPECT_EQ(got(staying.read_exactly(10)), "still here");
}

TEST(RelayPlayerBedrock, SignalingConnectionIsMarked) {
    RunningRelay relay;
    // The agent has to ask for Bedrock, or the answer has no bedrock_port to connect to.
    auto agent = connect_agent(relay.port(), registration("token-1", R"("bin":1,"udp":true,"bedrock":true)"));
    testing::TcpPeer signaling;
    ASSERT_TRUE(signaling.connect(agent.port("bedrock_port")).ok());
    // With `bedrock` set, the connect message must carry a "bedrock" member between conn and ip;
    // players on the ordinary port come without it.
    const std::string conn = expect_connect(agent, signaling, true);

    ASSERT_TRUE(signaling.send("offer").ok());
    EXPECT_EQ(read_player_bytes(agent.ws, true, conn, 5), "offer");
}

// On ::1 as on 127.0.0.1, for players and Bedrock signaling alike; an IPv6
// address is bracketed, so that its port cannot be read as part of it.
TEST(RelayPlayerAddress, PlayersComeFromEitherFamilyAndTheAddressCanBeLeftOut) {
    if (!testing::has_ipv6_loopback()) GTEST_SKIP() << "no ::1 on this system";
    RunningRelay relay;
    auto agent = connect_agent(relay.port(), registration("token-1", R"("bin":1,"udp":true,"bedrock":true)"));
    // One agent serves all eight rounds (two settings, two families, two ports), one player at a
    // time.
    for (const bool sent : {true, false}) {
        // Changed while the agent stays registered, so the setting has to work for players that
        // connect later.
        relay->set_player_addresses(sent);
        for (const auto loopback : {testing::Loopback::v4, testing::Loopback::v6})
            for (const bool bedrock : {false, true}) {
                SCOPED_TRACE(std::string(sent ? "sent" : "left out") + (loopback == testing::Loopback::v6 ? " ::1" : " 127.0.0.1") +
                             (bedrock ? " signaling" : " player"));
                testing::TcpPeer player;
                ASSERT_TRUE(player.connect(agent.port(bedrock ? "bedrock_port" : "port"), loopback).ok());
                // Checks the test's own peer: expect_connect compares "ip" with this address, so
                // its form must be right for both families.
                EXPECT_EQ(player.local_address().starts_with("[::1]:"), loopback == testing::Loopback::v6);
                const std::string conn = expect_connect(agent, player, bedrock, sent);
                ASSERT_TRUE(player.send("hello").ok());
                EXPECT_EQ(read_player_bytes(agent.ws, true, conn, 5), "hello");
                player.close();
                // Reading the close also clears the way for the next round, whose expect_connect
                // takes the next message as its own.
                EXPECT_EQ(boost::json::serialize(read_json(agent.ws)), R"({"type":"close","conn":")" + conn + "\"}");
            }
    }
}

// Bad frames are ignored one by one; the connection and the player go on.
TEST(RelayPlayerBadInput, MalformedFramesChangeNothing) {
    RunningRelay relay;
    auto agent = connect_agent(relay.port(), registration("token-1", R"("bin":1)"));
    testing::TcpPeer player;
    ASSERT_TRUE(player.connect(agent.port()).ok());
    const std::string conn = expect_connect(agent, player);

    // Has the form of a conn, but is not the player's.
    const std::string unknown(32, 'f');
    // In turn: no JSON, no object, no type, data that is not base64, a conn without a player, no
    // conn at all, a udp message for a TCP player, and a second registration.
    for (const std::string& text : {std::string("not json"), std::string("[1,2]"), std::string(R"({"conn":"x"})"),
                                    R"({"type":"data","conn":")" + conn + R"(","data":"***"})",
                                    R"({"type":"data","conn":")" + unknown + R"(","data":"aGk="})",
                                    std::string(R"({"type":"data","data":"aGk="})"),
                                    R"({"type":"udp","conn":")" + conn + R"(","data":"aGk="})",
                                    std::string(R"({"type":"register","token":"again"})")}) {
        ASSERT_TRUE(agent.ws.send_text(text).ok());
    }
    // A binary payload starts with one type byte and the 16 bytes of the conn. The first frame, 6
    // bytes long, ends inside that head; the other two are long enough but have 9 and 0 as their
    // type.
    for (const std::string& frame : {std::string("\x01short", 6), std::string(17 + 3, '\x09'), std::string(17 + 3, '\0')}) {
        ASSERT_TRUE(agent.ws.send_binary(frame).ok());
    }
    send_payload(agent.ws, true, {"data", unknown, "lost"});

    // Messages of one WebSocket stay in order, so if "good" is the first thing the player reads,
    // nothing sent before it got through.
    send_payload(agent.ws, true, {"data", conn, "good"});
    EXPECT_EQ(got(player.read_exactly(4)), "good");
    ASSERT_TRUE(agent.ws.send_text(R"({"type":"ping"})").ok());
    // The pong is the first message read since the connect, so none of the bad frames was answered
    // either.
    EXPECT_EQ(read_json(agent.ws).at("type"), "pong");
}

// Only the exact types are acted on; one that merely looks like a known type
// is ignored like any other.
TEST(RelayPlayerBadInput, TypesCloseToKnownOnesAreIgnored) {
    RunningRelay relay;
    auto agent = connect_agent(relay.port(), registration("token-1", R"("bin":1)"));
    testing::TcpPeer player;
    ASSERT_TRUE(player.connect(agent.port()).ok());
    const std::string conn = expect_connect(agent, player);

    // Known types in another case, a character short or long, or cut at an underscore. "register"
    // is a real type, but comes here from an agent that has already registered.
    for (const char* type : {"Ping", "pin", "pings", "", "dat", "data ", "DATA", "clos", "closed", "claim", "claim_names",
                             "release", "release_name_", "udp_", "voice", "voice_udp_closed", "register"}) {
        // Each message carries conn, data and name, so a type wrongly taken for data, close or
        // claim_name would have all it needs to take effect.
        ASSERT_TRUE(agent.ws
                        .send_text(R"({"type":")" + std::string(type) + R"(","conn":")" + conn +
                                   R"(","data":"aGk=","name":"castle"})")
                        .ok());
    }
    // Had one been taken for a known type, its answer or its bytes would come
    // first, or the player would be gone.
    send_payload(agent.ws, false, {"data", conn, "good"});
    EXPECT_EQ(got(player.read_exactly(4)), "good");
    // Answered even though this agent holds no name, with both members empty.
    ASSERT_TRUE(agent.ws.send_text(R"({"type":"release_name"})").ok());
    EXPECT_EQ(boost::json::serialize(read_json(agent.ws)), R"({"type":"name","name":"","address":""})");
}

TEST(RelayPlayerBadInput, OversizedMessageEndsOnlyThatAgent) {
    RunningRelay relay;
    // Registered under a token of its own, to show that the fault of one agent does not reach
    // another.
    auto bystander = connect_agent(relay.port(), registration("token-2", R"("bin":1)"));
    auto agent = connect_agent(relay.port(), registration("token-1", R"("bin":1)"));
    testing::TcpPeer player;
    ASSERT_TRUE(player.connect(agent.port()).ok());
    // The conn is not needed, but the message has to be taken off the socket, or the read below
    // would succeed with it.
    expect_connect(agent, player);

    (void)agent.ws.send_binary(std::string(5 * 1024 * 1024, '\x01'));
    // The result of the send above is ignored because the relay may hang up while it is still
    // under way; the failing read is what tells.
    EXPECT_FALSE(agent.ws.read().ok()) << "the relay should drop the agent";
    EXPECT_TRUE(player.read_to_end().ok()) << "its players should be closed";

    ASSERT_TRUE(bystander.ws.send_text(R"({"type":"ping"})").ok());
    EXPECT_EQ(read_json(bystander.ws).at("type"), "pong");
}

// A player slower than the agent holds the agent back instead of losing bytes.
TEST(RelayPlayerFlow, SlowPlayerGetsEveryByteAndStaysOpen) {
    RelayOptions options;
    options.player_queue_limit = 256 * 1024;
    RunningRelay relay(options);
    auto agent = connect_agent(relay.port(), registration("token-1", R"("bin":1)"));
    testing::TcpPeer player;
    ASSERT_TRUE(player.connect(agent.port()).ok());
    const std::string conn = expect_connect(agent, player);

    // Far more than the limit and every socket buffer on the way together.
    const std::string down = pattern(32 * 1024 * 1024, 3);
    std::thread sender([&] {
        for (std::size_t at = 0; at < down.size(); at += 256 * 1024)
            send_payload(agent.ws, true, {"data", conn, down.substr(at, 256 * 1024)});
    });
    // The player falls behind. Nothing shows when the relay stops reading
    // the agent for it, so this is a short wait: loopback fills the limit
    // and the buffers on the way in far less.
    std::this_thread::sleep_for(100ms);
    const auto received = player.read_exactly(down.size(), 30s);
    sender.join();
    ASSERT_TRUE(received.ok()) << received.error();
    EXPECT_TRUE(*received == down);

    ASSERT_TRUE(agent.ws.send_text(R"({"type":"ping"})").ok());
    EXPECT_EQ(read_json(agent.ws).at("type"), "pong") << "the player should not have been closed";
}

TEST(RelayPlayerFlow, PlayerThatTakesNothingIsClosedAndTheAgentReadAgain) {
    RelayOptions options;
    options.player_queue_limit = 256 * 1024;
    // Short, so that the relay gives up on the player within the loop below.
    options.player_stuck_timeout = 100ms;
    RunningRelay relay(options);
    auto agent = connect_agent(relay.port(), registration("token-1", R"("bin":1)"));
    testing::TcpPeer player;  // connects and never reads
    ASSERT_TRUE(player.connect(agent.port()).ok());
    const std::string conn = expect_connect(agent, player);

    // Loopback socket buffers swallow a few MiB before anything waits at the
    // relay; keep sending until it gives up on the player.
    const std::string chunk = pattern(1024 * 1024);
    std::optional<testing::WsMessage> answer;
    for (int sent = 0; sent < 64 && !answer; ++sent) {
        send_payload(agent.ws, true, {"data", conn, chunk});
        // Usually nothing has come within the millisecond, and the loop just sends the next chunk;
        // the first message that does come ends it.
        if (auto message = agent.ws.read(1ms)) answer = std::move(*message);
    }
    ASSERT_TRUE(answer.has_value()) << "64 MiB went to a player that does not read";
    // The agent must hear of the close first, and it must name this player.
    EXPECT_EQ(answer->bytes, R"({"type":"close","conn":")" + conn + "\"}");

    ASSERT_TRUE(agent.ws.send_text(R"({"type":"ping"})").ok());
    // A pong shows that the relay reads the agent again, and that chunks sent after the player was
    // closed brought no message of their own.
    EXPECT_EQ(read_json(agent.ws).at("type"), "pong");
}

// The bytes waiting for the agent, as the relay lists them.
std::size_t queued_for(RunningRelay& relay, const char* token) {
    for (const auto& entry : relay->agents()) {
        if (entry.at("token") == token) return entry.at("queued").to_number<std::size_t>();
    }
    return 0;
}

bool queued_reaches(RunningRelay& relay, std::size_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (queued_for(relay, "token-1") < bytes && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return queued_for(relay, "token-1") >= bytes;
}

// An uploader fills the agent's backlog; a quiet player is still read, and
// its bytes are written in turns with the uploader's, not behind them.
TEST(RelayPlayerFlow, QuietPlayerIsReadAndServedWhileABusyOneIsHeld) {
    constexpr std::size_t mib = 1024 * 1024;
    RelayOptions options;
    options.agent_backlog_limit = 8 * mib;
    RunningRelay relay(options);
    auto agent = connect_agent(relay.port(), registration("token-1", R"("bin":1)"));
    testing::TcpPeer busy, quiet;
    ASSERT_TRUE(busy.connect(agent.port()).ok());
    const std::string busy_conn = expect_connect(agent, busy);
    ASSERT_TRUE(quiet.connect(agent.port()).ok());
    const std::string quiet_conn = expect_connect(agent, quiet);

    // The agent reads nothing until the uploader is held: its bytes fill
    // the socket buffers, then the backlog beyond its limit.
    const std::string upload = pattern(48 * mib, 6);
    std::thread uploader([&] { EXPECT_TRUE(busy.send(upload).ok()); });
    ASSERT_TRUE(queued_reaches(relay, options.agent_backlog_limit + 1)) << "the relay did not queue the upload";
    const std::size_t held = queued_for(relay, "token-1");

    // The uploader adds one read at most (a megabyte) once over its share;
    // more than that is the quiet player's, read while the backlog is over
    // its limit.
    const std::string little = pattern(1536 * 1024, 7);
    ASSERT_TRUE(quiet.send(little).ok());
    EXPECT_TRUE(queued_reaches(relay, held + little.size() + 17)) << "the quiet player was held back too";

    // Its bytes come long before the uploader's backlog is through.
    std::string from_busy, from_quiet;
    std::size_t busy_when_quiet_done = 0;
    while (from_busy.size() < upload.size() && !HasFailure()) {
        const auto payload = read_payload(agent.ws, true);
        ASSERT_EQ(payload.type, "data");
        ASSERT_TRUE(payload.conn == busy_conn || payload.conn == quiet_conn) << payload.conn;
        (payload.conn == busy_conn ? from_busy : from_quiet) += payload.bytes;
        if (payload.conn == quiet_conn && from_quiet.size() == little.size()) busy_when_quiet_done = from_busy.size();
    }
    uploader.join();
    EXPECT_TRUE(from_quiet == little);
    EXPECT_TRUE(from_busy == upload);
    EXPECT_GT(busy_when_quiet_done, 0u);
    EXPECT_LT(busy_when_quiet_done, held) << "the quiet player's bytes waited behind the uploader's";
}

TEST(RelayPlayerLifetime, AgentGoneClosesItsPlayersAndItsPort) {
    RunningRelay relay;
    auto agent = connect_agent(relay.port(), registration("token-1", R"("bin":1)"));
    const auto port = agent.port();
    testing::TcpPeer player;
    ASSERT_TRUE(player.connect(port).ok());
    expect_connect(agent, player);

    ASSERT_TRUE(agent.ws.close().ok());
    // Waits until the player's stream has ended, so the connects below come after the relay has
    // begun to take the agent down.
    EXPECT_TRUE(player.read_to_end().ok());
    testing::TcpPeer late;
    EXPECT_FALSE(late.connect(port).ok()) << "the public port should be closed with its agent";
    // Without ::1 the connect would fail for a reason that says nothing about the relay.
    if (testing::has_ipv6_loopback()) {
        testing::TcpPeer late_on_ipv6;
        EXPECT_FALSE(late_on_ipv6.connect(port, testing::Loopback::v6).ok()) << "so should its twin on ::1";
    }
}

}  // namespace
}  // namespace lumenrift::devstack

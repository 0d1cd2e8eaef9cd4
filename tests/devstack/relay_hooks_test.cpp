// The test hooks of a relay: injected frames, closing an agent, a stalled relay.

#include "relay_fixture.hpp"

#include "json/read.hpp"
#include "support/loopback_peers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace lumenrift::devstack {
namespace {

using namespace std::chrono_literals;

// Long enough for a frame to cross loopback many times over.
constexpr auto quiet = 300ms;

// Asks the relay afresh on each call, so it can be polled until a listing appears or goes.
bool listed(RunningRelay& relay, const std::string& token) {
    const auto agents = relay->agents();
    return std::any_of(agents.begin(), agents.end(), [&](const auto& entry) { return entry.at("token") == token.c_str(); });
}

TEST(RelayHooks, InjectedFramesArriveAsSent) {
    RunningRelay relay;
    auto agent = connect_agent(relay.port(), registration("token-1", R"("bin":1)"));

    // The text is compared byte for byte below, so a hook that parsed and rewrote the JSON could
    // fail here.
    const std::string notice = R"({"type":"notice","message":"Restart soon","seconds":30})";
    ASSERT_TRUE(relay->send_text("token-1", notice).ok());
    // The length is given because the zero at position 1 would otherwise end the string; 13 takes
    // in the literal's closing zero too. Being shorter than a 17-byte header, this is no valid
    // payload frame, and the hook must still send it unchanged.
    const std::string raw("\x01\x00\xff binary \x7f", 13);
    ASSERT_TRUE(relay->send_binary("token-1", std::vector<std::uint8_t>(raw.begin(), raw.end())).ok());

    const auto text = agent.ws.read();
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_FALSE(text->binary);
    EXPECT_EQ(text->bytes, notice);
    const auto binary = agent.ws.read();
    ASSERT_TRUE(binary.ok()) << binary.error();
    EXPECT_TRUE(binary->binary);
    EXPECT_EQ(binary->bytes, raw);
}

TEST(RelayHooks, HooksForAnUnknownTokenFail) {
    RunningRelay relay;
    // An agent is connected under another token, so the hooks must fail for the token they are
    // given and not for want of agents.
    auto agent = connect_agent(relay.port(), registration("token-1"));
    const std::function<Status()> hooks[] = {
        [&] { return relay->send_text("token-2", "{}"); },
        [&] { return relay->send_binary("token-2", {1}); },
        [&] { return relay->close_agent("token-2"); },
        [&] { return relay->set_stalled("token-2", true); },
    };
    // Each hook must return an error with a text, not quietly do nothing.
    for (const auto& hook : hooks) {
        const auto status = hook();
        EXPECT_FALSE(status.ok());
        EXPECT_FALSE(status.error().empty());
    }
}

TEST(RelayHooks, CloseAgentEndsItsWebSocketAndItsListing) {
    RunningRelay relay;
    auto agent = connect_agent(relay.port(), registration("token-1"));
    // Without this check the last expectation would also hold for an agent that had never been
    // listed.
    ASSERT_TRUE(listed(relay, "token-1"));
    ASSERT_TRUE(relay->close_agent("token-1").ok());
    EXPECT_FALSE(agent.ws.read().ok());

    // The listing goes a moment after the close handshake.
    for (int tries = 0; tries < 500 && listed(relay, "token-1"); ++tries) std::this_thread::sleep_for(10ms);
    // The wait above gives up after 500 tries of 10 ms, about five seconds, so this check decides
    // between a slow removal and one that never came.
    EXPECT_FALSE(listed(relay, "token-1"));
}

TEST(RelayHooks, ANewerRegistrationEndsAStalledOlderOneAndItsPlayers) {
    RunningRelay relay;
    auto older = connect_agent(relay.port(), registration("token-1"));
    testing::TcpPeer player;
    ASSERT_TRUE(player.connect(older.port()).ok());
    read_json(older.ws);  // the player's "connect"
    // While stalled the older session does not read its WebSocket, so its end has to come from the
    // new registration and not from anything the agent sends.
    ASSERT_TRUE(relay->set_stalled("token-1", true).ok());

    // The agent gave up on the stalled relay and registered again.
    auto newer = connect_agent(relay.port(), registration("token-1"));
    // read_to_end() succeeds when the relay closes the player's connection, which is the wanted
    // outcome here.
    EXPECT_TRUE(player.read_to_end().ok()) << "the older session's player was left open";
    EXPECT_FALSE(older.ws.read().ok());
    for (int tries = 0; tries < 500 && relay->agents().size() > 1; ++tries) std::this_thread::sleep_for(10ms);
    // Both sessions use the same token, so the count shows that one is gone and the port below
    // shows that the newer one stayed.
    ASSERT_EQ(relay->agents().size(), 1u);
    EXPECT_EQ(relay->agents().at(0).at("port"), newer.port());
}

TEST(RelayHooks, StalledRelayMovesNothingUntilResumed) {
    RunningRelay relay;
    auto agent = connect_agent(relay.port(), registration("token-1", R"("bin":1)"));
    testing::TcpPeer player;
    ASSERT_TRUE(player.connect(agent.port()).ok());
    // The conn from the "connect" message is needed to address the player in the frame sent below.
    const std::string conn(json::string_member(read_json(agent.ws), "conn").value_or(""));

    ASSERT_TRUE(relay->set_stalled("token-1", true).ok());
    // Three things are set waiting during the stall: a frame for the player, a ping and bytes from
    // the player. Together they cover both directions.
    send_payload(agent.ws, true, {"data", conn, "down"});
    ASSERT_TRUE(agent.ws.send_text(R"({"type":"ping"})").ok());
    ASSERT_TRUE(player.send("up").ok());

    // These reads are meant to time out, so each costs the full 300 ms when the relay behaves.
    EXPECT_FALSE(player.read_exactly(4, quiet).ok()) << "the agent's frame was read while stalled";
    EXPECT_FALSE(agent.ws.read(quiet).ok()) << "the ping or the player was read while stalled";
    EXPECT_EQ(relay->agents().at(0).at("stalled"), true);

    ASSERT_TRUE(relay->set_stalled("token-1", false).ok());
    // What was held back must arrive after the stall, not be lost.
    EXPECT_EQ(got(player.read_exactly(4)), "down");
    // The pong and the player's bytes were held apart, so either may come first.
    bool pong = false;
    std::string up;
    // Two messages are due, told apart by framing: the player's bytes come as a binary frame
    // because of "bin":1, the pong as text.
    for (int i = 0; i < 2; ++i) {
        const auto message = agent.ws.read();
        ASSERT_TRUE(message.ok()) << message.error();
        if (message->binary) {
            // Skips the kind byte and the 16 bytes of conn.
            up = message->bytes.substr(17);
        } else {
            pong = json::parse_object(message->bytes)->at("type") == "pong";
        }
    }
    EXPECT_TRUE(pong);
    EXPECT_EQ(up, "up");
}

}  // namespace
}  // namespace lumenrift::devstack

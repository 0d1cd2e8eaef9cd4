// Registration, keep-alive and address names, as an agent sees them.

#include "relay_fixture.hpp"

#include "json/read.hpp"
#include "support/http_client.hpp"
#include "support/loopback_peers.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lumenrift::devstack {
namespace {

using Keys = std::vector<std::string>;

// Talks to the relay as an agent does, one request and one answer at a time, and compares the
// answers member by member or as whole text. It covers what a registration is answered with, which
// first messages are refused, how a ping brings the current rank, and how names are claimed and
// released between two relays. The tests rely on the relay sending nothing unasked: the next
// message read is taken as the answer to the last one sent. Settings made through `relay->` take
// effect in the running relay, beside what the agents send.
TEST(RelayRegistration, PortAnswerCarriesWhatWasAskedForInTheAgentsOrder) {
    RunningRelay relay;
    relay->set_rank("supporter");
    const struct {
        const char* name;
        std::string extra;
        Keys keys;
    } cases[] = {
        {"plain, text frames", "", {"type", "port", "rank"}},
        {"binary frames offered", R"("bin":1,"client":"agent/2.0.0")", {"type", "port", "bin", "rank"}},
        {"bin other than the number 1", R"("bin":2)", {"type", "port", "rank"}},
        {"bin written as 1.0", R"("bin":1.0)", {"type", "port", "rank"}},
        {"Bedrock", R"("bin":1,"udp":true,"bedrock":true)", {"type", "port", "bedrock_port", "bin", "rank"}},
        {"voice", R"("voice":true)", {"type", "port", "voice_port", "rank"}},
        {"everything, voice_auto", R"("bin":1,"client":"agent/2.0.0","udp":true,"bedrock":true,"voice_auto":true)",
         {"type", "port", "bedrock_port", "voice_port", "bin", "rank"}},
    };
    // A fresh token per case (token-0, token-1 and so on) keeps the search in agents() from
    // finding the agent of an earlier case.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string token = "token-" + std::to_string(n++);
        auto agent = connect_agent(relay.port(), registration(token, c.extra));
        // The order is checked too: bedrock_port and voice_port stand between port and bin, and
        // rank comes last.
        EXPECT_EQ(keys_of(agent.answer), c.keys) << boost::json::serialize(agent.answer);
        EXPECT_EQ(agent.answer["type"], "port");
        EXPECT_EQ(agent.answer["rank"], "supporter");
        // Boost.JSON's operator[] adds a null member for a key that is missing, so asking for
        // "bin" unguarded would make the contains("bin") further down true in each case.
        if (agent.answer.contains("bin")) {
            EXPECT_EQ(agent.answer["bin"], 1);
        }

        // Each port is its own and really listens.
        testing::TcpPeer player;
        EXPECT_TRUE(player.connect(agent.port()).ok());
        if (agent.answer.contains("bedrock_port")) {
            EXPECT_NE(agent.port("bedrock_port"), agent.port());
            testing::TcpPeer signaling;
            EXPECT_TRUE(signaling.connect(agent.port("bedrock_port")).ok());
        }
        // Only the last case has both ports. The voice port is just compared, not connected to.
        if (agent.answer.contains("voice_port") && agent.answer.contains("bedrock_port")) {
            EXPECT_NE(agent.port("voice_port"), agent.port("bedrock_port"));
        }

        // The loop passes over other tokens, so without this flag an agent missing from the list
        // would go unnoticed.
        bool listed = false;
        for (const auto& entry : relay->agents()) {
            if (entry.at("token") != token.c_str()) continue;
            listed = true;
            EXPECT_EQ(entry.at("port"), agent.port());
            // The list gives "bin" as a boolean, while the answer has the number 1 or leaves it
            // out.
            EXPECT_EQ(entry.at("bin"), agent.answer.contains("bin"));
        }
        EXPECT_TRUE(listed);
    }
}

TEST(RelayRegistration, InvalidRegistrationIsAnsweredWithErrorAndTheConnectionClosed) {
    RunningRelay relay;
    const struct {
        const char* name;
        std::string first;
        // Set only for the last case, whose content is a valid registration: the kind of frame
        // alone must get it refused.
        bool binary = false;
    } cases[] = {
        {"not JSON", "register me"},
        {"another message first", R"({"type":"ping"})"},
        {"no token", R"({"type":"register","bin":1})"},
        {"empty token", R"({"type":"register","token":""})"},
        {"token not text", R"({"type":"register","token":7})"},
        {"a binary frame first", registration("token-b"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection per case, since the relay closes each one after its error.
        testing::WsClient ws;
        ASSERT_TRUE(ws.connect(relay.port()).ok());
        ASSERT_TRUE((c.binary ? ws.send_binary(c.first) : ws.send_text(c.first)).ok());
        const auto error = read_json(ws);
        EXPECT_EQ(keys_of(error), (Keys{"type", "message"}));
        EXPECT_EQ(error.at("type"), "error");
        EXPECT_FALSE(json::string_member(error, "message").value_or("").empty());
        // Nothing may follow the one error message but the end of the connection.
        EXPECT_FALSE(ws.read().ok()) << "the relay should close after refusing";
    }
    // None of the refused connections may have left an agent behind.
    EXPECT_TRUE(relay->agents().empty());
}

TEST(RelayRegistration, StatusAnswersAndPingIsAnsweredWithTheCurrentRank) {
    RunningRelay relay;
    // Plain HTTP on the same port that takes the WebSocket connections.
    const auto status = testing::http_request(relay.port(), testing::get("/api/status"));
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->status, 200u);

    auto agent = connect_agent(relay.port(), registration("token-p", R"("bin":1)"));
    // The rank of a relay on which set_rank was never called.
    EXPECT_EQ(agent.answer["rank"], "free");
    for (const char* rank : {"free", "supporter_plus"}) {
        // Set after the agent registered, so the pong has to look the rank up anew:
        // "supporter_plus" in the second round, though the registration was answered with "free".
        relay->set_rank(rank);
        ASSERT_TRUE(agent.ws.send_text(R"({"type":"ping"})").ok());
        const auto pong = read_json(agent.ws);
        EXPECT_EQ(keys_of(pong), (Keys{"type", "rank"}));
        EXPECT_EQ(pong.at("type"), "pong");
        EXPECT_EQ(pong.at("rank"), rank);
    }
}

// Two relays of one devstack share the names: a name belongs to one token.
TEST(RelayRegistration, AddressNamesBelongToOneTokenAcrossRelays) {
    // Both relays hold this one registry, which is what lets a claim made at one be refused at the
    // other.
    auto names = std::make_shared<NameRegistry>();
    RelayOptions in_options, eu_options;
    in_options.region = "in";
    in_options.names = names;
    eu_options.region = "eu";
    eu_options.names = names;
    RunningRelay in(in_options), eu(eu_options);
    auto alice = connect_agent(in.port(), registration("alice"));
    auto bob = connect_agent(eu.port(), registration("bob"));

    // Sends one message and returns the next one as text. No player connects in this test, so no
    // "connect" can come in between.
    const auto ask = [](TestAgent& agent, const std::string& message) {
        EXPECT_TRUE(agent.ws.send_text(message).ok());
        return boost::json::serialize(read_json(agent.ws));
    };
    const auto claim = [&](TestAgent& agent, const std::string& name) {
        return ask(agent, R"({"type":"claim_name","name":")" + name + "\"}");
    };
    const std::string taken = R"({"type":"name_error","message":"That address name is taken."})";

    EXPECT_EQ(claim(alice, "castle"), R"({"type":"name","name":"castle","address":"castle.play.localhost"})");
    EXPECT_EQ(claim(bob, "castle"), taken);
    // A token that claims the name it already holds gets the same answer again, not an error.
    EXPECT_EQ(claim(alice, "castle"), R"({"type":"name","name":"castle","address":"castle.play.localhost"})");
    // A capital letter does not make it another name to be had. Only the type is checked, so the
    // wording of the error is left open.
    EXPECT_EQ(json::parse_object(claim(bob, "Castle"))->at("type"), "name_error");

    // Taking another name lets the first one go.
    EXPECT_EQ(claim(alice, "keep"), R"({"type":"name","name":"keep","address":"keep.play.localhost"})");
    EXPECT_EQ(claim(bob, "castle"), R"({"type":"name","name":"castle","address":"castle.play.localhost"})");
    // Alice's move freed "castle" only; "keep" is now hers.
    EXPECT_EQ(claim(bob, "keep"), taken);

    // Releasing names no name: the relay knows which one the token holds, and the empty answer
    // says that none is left.
    EXPECT_EQ(ask(alice, R"({"type":"release_name"})"), R"({"type":"name","name":"","address":""})");
    // The same claim that was refused before the release now succeeds.
    EXPECT_EQ(claim(bob, "keep"), R"({"type":"name","name":"keep","address":"keep.play.localhost"})");
}

}  // namespace
}  // namespace lumenrift::devstack

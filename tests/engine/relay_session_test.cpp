// Sessions against the devstack's relay: registration, control messages,
// the end of a session and what follows it.

#include "devstack/relay_fixture.hpp"
#include "engine_fixture.hpp"
#include "support/under_wine.hpp"

#include "tunnel/tunnel_timings.hpp"

#include <boost/json/object.hpp>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace lumenrift::engine_test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The relay's own record of the registered agent.
boost::json::object listing(devstack::RunningRelay& relay) {
    // The relay must list exactly one agent. Any other count records a non-fatal failure and gives
    // back an empty object, so a caller that reads fields has to check for that first: at() throws
    // on a missing key.
    const auto agents = relay->agents();
    if (agents.size() != 1) {
        ADD_FAILURE() << "expected one agent, the relay lists " << agents.size();
        return {};
    }
    return agents.front().as_object();
}

// A null port becomes "none", the word the events use too, so the result can be pasted straight
// into an expected line. A key that is absent altogether makes at() throw.
std::string port_of(const boost::json::object& agent, const char* key) {
    const auto& value = agent.at(key);
    return value.is_null() ? "none" : std::to_string(value.to_number<std::int64_t>());
}

// Runs a tunnel up to "Tunnel is live…" and returns the events from "Connected".
Lines register_tunnel(EngineRun& run, devstack::RunningRelay& relay, tunnel::TunnelSettings settings,
                      tunnel::TunnelTimings timings = quick_timings()) {
    // Overwrites whatever relay list the caller passed in, which is why the tests can build their
    // settings with an empty one.
    settings.relay_urls = {ws_url(relay.port())};
    run.start(std::move(settings), timings);
    // Consumes the two events before the connection, so the returned lines begin with "Connected".
    // A mismatch is recorded, but the function carries on.
    EXPECT_EQ(run.take(2), (Lines{"State connecting", "Log Connecting to " + ws_url(relay.port()) + "…"}));
    Lines lines;
    // Ends at the live line, or as soon as next() has nothing to give. In that second case the
    // live line is missing from the result, which only callers that look at the lines notice.
    while (auto line = run.next()) {
        lines.push_back(*line);
        if (line->starts_with("Log Tunnel is live")) break;
    }
    return lines;
}

TEST(RelaySession, RegistrationEventsFollowTheRelaysAnswer) {
    struct Case {
        const char* name;
        std::optional<std::uint16_t> udp, bedrock, voice;
        bool voice_auto;
    };
    // The columns are UDP, Bedrock and voice port, then voice_auto. An empty optional leaves that
    // local port unset, and the relay's listing is then expected to show null for the matching
    // public port.
    const Case cases[] = {
        {"java only", {}, {}, {}, false},
        {"bedrock", 19132, 19133, {}, false},
        {"voice", {}, {}, 24454, false},
        {"voice auto", 19132, 19133, 24454, true},
    };
    for (const auto& c : cases) {
        devstack::RunningRelay relay;
        EngineRun run;
        auto settings = settings_for({});
        settings.local_tcp_port = 25565;
        settings.local_udp_port = c.udp;
        settings.local_bedrock_port = c.bedrock;
        settings.local_voice_port = c.voice;
        settings.voice_auto = c.voice_auto;
        const auto lines = register_tunnel(run, relay, settings);
        const auto agent = listing(relay);
        // listing() has already recorded the failure; going on would make port_of() throw on the
        // empty object and end the remaining cases too.
        if (agent.empty()) continue;
        const auto port = port_of(agent, "port");
        // The public ports are the relay's choice, so the expected lines are built from its own
        // listing instead of fixed numbers.
        EXPECT_EQ(lines, (Lines{"Log Connected. Registering…", "State online",
                                "Online " + port + " " + port_of(agent, "bedrock_port"), "Rank free",
                                "VoicePort " + port_of(agent, "voice_port"), "Log Tunnel is live on public port " + port + "."}))
            << c.name;
        EXPECT_EQ(agent.at("bin"), true) << c.name;
        EXPECT_TRUE(run.handle().online) << c.name;
        EXPECT_TRUE(run.handle().binary_frames) << c.name;
        EXPECT_EQ(c.bedrock.has_value(), !agent.at("bedrock_port").is_null()) << c.name;
        EXPECT_EQ(c.voice.has_value(), !agent.at("voice_port").is_null()) << c.name;
    }
}

TEST(RelaySession, ControlMessagesBecomeEvents) {
    struct Case {
        std::string text;
        Lines events;
    };
    const Case cases[] = {
        {R"({"type":"wake"})", {"Wake"}},
        {R"({"type":"notice","message":"Restart soon","seconds":30})", {"Notice Restart soon 30"}},
        {R"({"type":"notice","seconds":5.0})", {"Notice  0"}},
        {R"({"type":"name","name":"my-server","address":"my-server.play.example"})",
         {"Name my-server my-server.play.example"}},
        {R"({"type":"name_error"})", {"NameError Could not set that address."}},
        {R"({"type":"listing_error","message":"Listing is full"})", {"ListingError Listing is full"}},
        {R"({"type":"error"})", {"RelayError relay rejected the connection", "Log Relay error: unknown"}},
        {R"({"type":"udp_error"})",
         {"BedrockError Bedrock forwarding is unavailable.", "Log Relay: Bedrock forwarding is unavailable."}},
        {R"({"type":"voice_error","message":"No voice"})", {"VoiceError No voice", "Log Relay: No voice"}},
        {R"({"type":"notice","seconds":172801})", {"Log Ignored malformed relay frame (type=notice)."}},
        {R"({"rank":"free"})", {"Log Ignored malformed relay frame (type=undefined)."}},
    };
    // All cases share one session. A surplus event from one case therefore stays queued and breaks
    // the comparison of the next.
    devstack::RunningRelay relay;
    EngineRun run;
    register_tunnel(run, relay, settings_for({}));
    for (const auto& c : cases) {
        // Ignored frames first: had they produced anything, it would show up here.
        ASSERT_TRUE(relay->send_text("token-1", "not json").ok());
        ASSERT_TRUE(relay->send_text("token-1", R"({"type":"ping"})").ok());
        ASSERT_TRUE(relay->send_text("token-1", c.text).ok());
        // Takes just as many events as the case expects: two for a plain "error", one for "wake".
        // The order matters as well as the text.
        EXPECT_EQ(run.take(c.events.size()), c.events) << c.text;
    }
    // The session went on through all of them.
    ASSERT_TRUE(relay->send_text("token-1", R"({"type":"wake"})").ok());
    // Also catches a surplus event of the last case, which no later case would reveal.
    EXPECT_EQ(run.next(), "Wake");
}

TEST(RelaySession, StopEndsTheSessionAndClosesTheConnection) {
    devstack::RunningRelay relay;
    EngineRun run;
    register_tunnel(run, relay, settings_for({}));
    tunnel::request_stop(run.handle());
    EXPECT_EQ(run.take(4), (Lines{"PlayerCount 0", "VoicePort none", "State stopped", "Stopped"}));
    EXPECT_FALSE(run.handle().online);
    // The relay notices the closed connection in its own time, possibly after the agent has
    // reported "Stopped". The loop polls every 5 ms for at most 2000 tries, so about 10 s, and
    // leaves early once the list is empty.
    for (int tries = 0; tries < 2000 && !relay->agents().empty(); ++tries) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(relay->agents().empty());
}

TEST(RelaySession, AFinishedHandleStartsAgain) {
    devstack::RunningRelay relay;
    EngineRun run;
    register_tunnel(run, relay, settings_for({}));
    tunnel::request_stop(run.handle());
    // Waits for the last event of the first run, so that the handle is finished before it is
    // looked at and started again.
    run.until("Stopped");
    EXPECT_FALSE(run.handle().running);
    // Nothing runs to take this; it must not reach the next run.
    tunnel::send_command(run.handle(), boost::json::object{{"type", "claim_name"}, {"name", "stale"}});

    const auto lines = register_tunnel(run, relay, settings_for({}));
    // Must be fatal: front() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Log Connected. Registering…");
    EXPECT_TRUE(run.handle().running);
    EXPECT_TRUE(run.handle().online);
    tunnel::send_command(run.handle(), boost::json::object{{"type", "claim_name"}, {"name", "fresh"}});
    // The devstack answers a claim with "name"; only the fresh one is claimed.
    const auto claimed = run.next().value_or("");
    // Only the start is compared, since the address after the name is the relay's to choose. A
    // stale claim carried over would show up here as "Name stale ".
    EXPECT_TRUE(claimed.starts_with("Name fresh ")) << claimed;
    tunnel::request_stop(run.handle());
    EXPECT_EQ(run.take(4), (Lines{"PlayerCount 0", "VoicePort none", "State stopped", "Stopped"}));
}

TEST(RelaySession, MessagesUpToTheLimitPassAndLargerOnesEndTheSession) {
    devstack::RunningRelay relay;
    EngineRun run;
    register_tunnel(run, relay, settings_for({}));
    // The largest allowed message: an object of a type the agent does not know.
    std::string largest = R"({"type":"later","pad":")";
    // The 2 leaves room for the closing quote and brace. The opening text is 23 bytes, so the
    // padding is the limit less 25 and the whole comes out at exactly the limit.
    largest += std::string(tunnel::max_relay_message - largest.size() - 2, 'x') + "\"}";
    ASSERT_EQ(largest.size(), tunnel::max_relay_message);
    ASSERT_TRUE(relay->send_text("token-1", largest).ok());
    ASSERT_TRUE(relay->send_text("token-1", R"({"type":"wake"})").ok());
    // The unknown type yields no event, so a "Wake" arriving next shows that the largest message
    // was taken without ending the session.
    EXPECT_EQ(run.next(), "Wake");

    // A trailing space keeps the JSON valid, so the one byte over the limit is the only difference
    // from the message that passed.
    ASSERT_TRUE(relay->send_text("token-1", largest + " ").ok());
    const auto error = run.next();
    EXPECT_TRUE(error && error->starts_with("Log Socket error: ")) << error.value_or("");
    EXPECT_EQ(run.take(4), (Lines{"PlayerCount 0", "VoicePort none", "State reconnecting",
                                   "Log Disconnected. Reconnecting in 1s…"}));
    // until() hands back the lines before the one it waits for, here the two of the new connection
    // attempt.
    EXPECT_EQ(run.until("Log Connected. Registering…"), (Lines{"State connecting", "Log Connecting to " +
                                                                                       ws_url(relay.port()) + "…"}));
}

TEST(RelaySession, APortWithoutBedrockOrVoicePortsSaysWhatIsMissing) {
    struct Case {
        bool voice_auto;
        Lines expected;
    };
    const Lines common_start{"State online", "Online 1234 none", "Rank none", "VoicePort none"};
    const Case cases[] = {
        {false, {"Log Voice chat is unavailable on this relay or requires Supporter Plus.",
                 "Log Tunnel is live on public port 1234.",
                 "BedrockError Bedrock needs an updated relay with a separate TCP and UDP port. Java is still available."}},
        // Automatic voice expects a relay or rank without voice: no line for it.
        {true, {"Log Tunnel is live on public port 1234.",
                "BedrockError Bedrock needs an updated relay with a separate TCP and UDP port. Java is still available."}},
    };
    for (const auto& c : cases) {
        devstack::RunningRelay relay;
        EngineRun run;
        auto settings = settings_for({});
        // Both extra ports are requested, so their absence from the later "port" message is
        // something the agent has to report.
        settings.local_bedrock_port = 19133;
        settings.local_voice_port = 24454;
        settings.voice_auto = c.voice_auto;
        // Its result is not needed, but the call takes the events of the first registration out of
        // the queue; the comparison below must see only those of the second.
        register_tunnel(run, relay, settings);
        // A later "port" repeats the whole registration, here without the extra ports.
        ASSERT_TRUE(relay->send_text("token-1", R"({"type":"port","port":1234})").ok());
        // The four common lines come first, then those of the case: seven in all without
        // voice_auto, six with it.
        Lines expected = common_start;
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(run.take(expected.size()), expected) << "voice_auto " << c.voice_auto;
        // Zero stands for no public port, so the values from the first registration must not
        // survive the second.
        EXPECT_EQ(run.handle().public_bedrock_port, 0u);
        EXPECT_EQ(run.handle().public_voice_port, 0u);
    }
}

TEST(RelaySession, AStalledRelayBreaksTheSession) {
    // Closing the socket under a send that the peer stopped reading makes
    // Wine's server fail an assertion and the process's heap break.
    if (testing::under_wine()) GTEST_SKIP() << "Wine cannot close a socket while a send to a peer that stopped reading is pending";
    devstack::RunningRelay relay;
    EngineRun run;
    auto timings = quick_timings();
    // Keeps the wait for a blocked send short. The limit has to be set before the run starts,
    // since register_tunnel() passes the timings on.
    timings.send_limit = 300ms;
    register_tunnel(run, relay, settings_for({}), timings);
    // Stalled only after the registration, which needs a relay that still reads and answers.
    ASSERT_TRUE(relay->set_stalled("token-1", true).ok());
    // Far more than loopback buffers hold, so a write has to wait for the relay.
    const boost::json::value big(boost::json::object{{"type", "claim_name"}, {"name", std::string(1 << 20, 'n')}});
    // Each command carries a name of 1,048,576 bytes, so about 64 MiB are queued in total.
    for (int i = 0; i < 64; ++i) tunnel::send_command(run.handle(), big);
    EXPECT_EQ(run.take(5), (Lines{"Log Relay connection is stalled or broken.", "PlayerCount 0", "VoicePort none",
                                   "State reconnecting", "Log Disconnected. Reconnecting in 1s…"}));
}

TEST(RelaySession, PingsAfterRegistrationAreAnswered) {
    devstack::RunningRelay relay;
    EngineRun run;
    auto timings = quick_timings();
    // A short interval brings the first answered ping quickly; it is the only event expected after
    // the live line.
    timings.ping_interval = 20ms;
    register_tunnel(run, relay, settings_for({}), timings);
    EXPECT_EQ(run.next(), "Latency");
}

TEST(RelaySession, ARankThatSwitchesVoiceMakesTheTunnelRegisterAgain) {
    devstack::RunningRelay relay;
    EngineRun run;
    auto timings = quick_timings();
    // Pings this frequent mean that any number of "Latency" events may come before the new rank.
    timings.ping_interval = 20ms;
    auto settings = settings_for({});
    settings.local_voice_port = 24454;
    // Together with the local voice port this makes voice depend on the rank, which is what the
    // change below has to set off.
    settings.voice_auto = true;
    register_tunnel(run, relay, settings, timings);
    relay->set_rank("supporter_plus");
    const auto before = run.until("Rank supporter_plus");
    // Nothing but ping answers may come before the rank; no line at all passes too.
    for (const auto& line : before) EXPECT_EQ(line, "Latency");
    EXPECT_EQ(run.take(4), (Lines{"PlayerCount 0", "VoicePort none", "State reconnecting",
                                   "Log Disconnected. Reconnecting in 1s…"}));
}

}  // namespace
}  // namespace lumenrift::engine_test

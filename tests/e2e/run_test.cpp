// `run` against the devstack: tunnels made on the website start, carry
// players, report their states, stop when disabled and on Ctrl+C, and a
// removed agent forgets its key.

#include "e2e/agent_user.hpp"
#include "json/read.hpp"
#include "support/devstack_process.hpp"
#include "support/http_client.hpp"
#include "support/local_servers.hpp"
#include "support/loopback_peers.hpp"
#include "support/nginx_server.hpp"

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace lumenrift::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A linked agent running `run` against its own devstack.
class RunningAgent {
public:
    // The constructor cannot use ASSERT macros, which return from the function, so it records what
    // it reached in `running_` and `key_`. Each test asserts ready() before anything else.
    RunningAgent() : devstack_(LUMENRIFT_DEVSTACK_PATH, {"--auto-approve"}, (logs_ / "devstack.log").string()) {
        agent_ = user_.start({"run", "--data", data()}, devstack_.agent_environment());
        // The agent prints this line after it has linked, so the devstack can already list it,
        // with its key, in the request that follows.
        running_ = agent_->wait_for_output("Press Ctrl+C to stop.\n");
        auto agents = http_request(devstack_.service_port(), get("/dev/agents"));
        const auto body = agents ? agents->json() : std::nullopt;
        const auto* list = body ? json::array_member(*body, "agents") : nullptr;
        // With no agent or several the key stays empty, and ready() then reports the failure.
        if (list && list->size() == 1) key_ = std::string(*json::string_member(list->front().as_object(), "key"));
    }

    bool ready() const { return running_ && !key_.empty(); }
    std::string data() const { return user_.folder("data"); }
    std::uint16_t service_port() const { return devstack_.service_port(); }
    ChildProcess& agent() { return *agent_; }
    const std::string& key() const { return key_; }
    std::string devstack_log() const { return read_text(logs_ / "devstack.log"); }

    // The text must be a whole JSON array, as boost::json::parse throws on malformed text. True
    // means only that the devstack took the list; callers then wait for output or a report to know
    // that the agent has acted on it.
    bool set_tunnels(const std::string& tunnels_json) {
        const boost::json::object body{{"key", key_}, {"tunnels", boost::json::parse(tunnels_json)}};
        auto reply = http_request(devstack_.service_port(), post("/dev/agents/tunnels", body));
        return reply && reply->status == 200;
    }
    bool admin(const std::string& route, const boost::json::object& body) {
        auto reply = http_request(devstack_.service_port(), post(route, body));
        return reply && reply->status == 200;
    }

    // Waits for a report in which `id` has `state` (and, when given, the address).
    std::optional<boost::json::object> wait_for_report(std::uint64_t id, const std::string& state) {
        // The steady clock keeps the 20 seconds right even if the system's time is changed
        // meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto reply = http_request(devstack_.service_port(), get("/dev/agents/reports?key=" + key_));
            const auto body = reply ? reply->json() : std::nullopt;
            if (const auto* reports = body ? json::array_member(*body, "reports") : nullptr) {
                for (const auto& report : *reports) {
                    const auto* tunnels = json::array_member(report.as_object(), "tunnels");
                    if (!tunnels) continue;
                    for (const auto& tunnel : *tunnels) {
                        const auto& object = tunnel.as_object();
                        // A missing member compares unequal and is passed over. A match in any
                        // listed report counts, not just in the newest, so a state the tunnel has
                        // since left can still be found. The object is returned as a copy because
                        // `body` ends with this pass.
                        if (json::uint_member(object, "id") == id && json::string_member(object, "state") == state)
                            return object;
                    }
                }
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

private:
    // Members are built in this order and destroyed in reverse. The log folder must exist before
    // the devstack is given a path in it, and the agent's process object goes before the user and
    // the devstack it works with.
    TempFolder logs_;
    DevstackProcess devstack_;
    AgentUser user_;
    std::unique_ptr<ChildProcess> agent_;
    bool running_ = false;
    std::string key_;
};

std::string definition(std::uint64_t id, const std::string& name, const std::string& type, std::uint16_t port,
                       bool enabled, const std::string& region = "eu") {
    // The result is text so that tests can join several with commas into the list set_tunnels()
    // takes. A test that needs one more member parses it back and adds it.
    return boost::json::serialize(boost::json::object{{"id", id},
                                                      {"name", name},
                                                      {"type", type},
                                                      {"localIp", "127.0.0.1"},
                                                      {"localPort", port},
                                                      {"region", region},
                                                      {"enabled", enabled}});
}

TEST(Run, WebsiteTunnelsStartCarryPlayersReportAndStop) {
    // Declared before the agent, the server is destroyed after it and is there for as long as
    // tunnels may forward to it.
    TcpEchoServer game;
    RunningAgent run;
    ASSERT_TRUE(run.ready()) << run.agent().out() << run.agent().err();
    ASSERT_TRUE(run.set_tunnels("[" + definition(2, "Survival", "minecraft-java", game.port(), true) + "," +
                                definition(5, "Creative", "tcp", game.port(), true, "auto") + "," +
                                definition(1, "Remote", "tcp", 3389, true) + "," +
                                definition(9, "Old", "minecraft-java", 25565, false) + "]"));

    auto& agent = run.agent();
    ASSERT_TRUE(agent.wait_for_output("[Creative] Online at ")) << agent.out() << agent.err();
    ASSERT_TRUE(agent.wait_for_output("[Survival] Online at ")) << agent.out() << agent.err();
    // Both tunnels are online by now, so this copy already holds their "Starting" lines and the
    // positions compared below come from one text.
    const auto out = agent.out();
    EXPECT_NE(out.find("[Remote] Port 3389 is not forwarded for other games.\n"), std::string::npos) << out;
    // Launches go in ascending id order.
    const auto survival = out.find("[Survival] Starting: 127.0.0.1:" + std::to_string(game.port()) + "\n");
    const auto creative = out.find("[Creative] Starting: 127.0.0.1:" + std::to_string(game.port()) + "\n");
    ASSERT_NE(survival, std::string::npos) << out;
    ASSERT_NE(creative, std::string::npos) << out;
    // Remote has id 1 but stands third in the list, so its line coming first shows that ids decide
    // the order. A missing line fails as well, since npos is larger than any position.
    EXPECT_LT(out.find("[Remote] "), survival);
    EXPECT_LT(survival, creative);

    const auto port = online_port(out, "Survival");
    ASSERT_NE(port, 0) << out;
    TcpPeer player;
    ASSERT_TRUE(player.connect(port).ok());
    ASSERT_TRUE(player.send("hello through the tunnel").ok());
    // The text sent is 24 bytes long, and the echo server returns the same number.
    const auto echoed = player.read_exactly(24);
    ASSERT_TRUE(echoed.ok()) << echoed.error();
    EXPECT_EQ(*echoed, "hello through the tunnel");

    const auto online = run.wait_for_report(2, "online");
    ASSERT_TRUE(online);
    EXPECT_EQ(json::string_member(*online, "address"), "127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(run.wait_for_report(1, "blocked"));
    EXPECT_TRUE(run.wait_for_report(9, "off"));

    // Disabling one tunnel stops it; renaming the other keeps it running.
    ASSERT_TRUE(run.set_tunnels("[" + definition(2, "Survival II", "minecraft-java", game.port(), true) + "," +
                                definition(5, "Creative", "tcp", game.port(), false, "auto") + "]"));
    // This line and the report after it show that the agent has acted on the new list, which gives
    // the checks for a missing "Stopped." their meaning. Both names are tried because a stop could
    // be printed under the old or the new one.
    ASSERT_TRUE(agent.wait_for_output("[Creative] Stopped.\n")) << agent.out();
    EXPECT_TRUE(run.wait_for_report(5, "off"));
    EXPECT_EQ(agent.out().find("[Survival] Stopped."), std::string::npos);
    EXPECT_EQ(agent.out().find("[Survival II] Stopped."), std::string::npos);

    agent.signal(SIGINT);
    EXPECT_EQ(agent.wait(), 0);
    // Survival is the only tunnel still running, so its line comes last. The new name in it shows
    // that the rename was taken in without a restart.
    EXPECT_TRUE(agent.out().ends_with("[Survival II] Stopped.\n")) << agent.out();
    // The folder is named after the tunnel's id, so a rename does not separate a tunnel from its
    // token.
    EXPECT_TRUE(fs::exists(fs::path(run.data()) / "web" / "2" / "device-token.json"));
    EXPECT_TRUE(fs::exists(fs::path(run.data()) / "agent-key"));
}

// Matches do not overlap, as each search goes on behind the last match: "aa" is found twice in
// "aaaa". `line` must not be empty, because the search would then stay in one place and never end.
std::size_t count(const std::string& text, const std::string& line) {
    std::size_t found = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++found;
    return found;
}

TEST(Run, APortChangeRestartsATunnelAndABlockIsExplainedOnce) {
    // Two servers make it possible to tell which one the player reached after the port change.
    TcpEchoServer first, second;
    RunningAgent run;
    ASSERT_TRUE(run.ready()) << run.agent().out() << run.agent().err();
    auto& agent = run.agent();
    ASSERT_TRUE(run.set_tunnels("[" + definition(3, "Lobby", "minecraft-java", first.port(), true) + "]"));
    ASSERT_TRUE(agent.wait_for_output("[Lobby] Online at ")) << agent.out();

    ASSERT_TRUE(run.set_tunnels("[" + definition(3, "Lobby", "minecraft-java", second.port(), true) + "]"));
    // Both lines are waited for as one text, so the old tunnel must have stopped before the new
    // one starts, with nothing printed between.
    const auto restarted = "[Lobby] Stopped.\n[Lobby] Starting: 127.0.0.1:" + std::to_string(second.port()) + "\n";
    ASSERT_TRUE(agent.wait_for_output(restarted)) << agent.out();
    // The first start has already printed an "Online" line, so waiting for that text would return
    // at once. Counting to two waits for the second start, for 400 times 50 ms, or about 20
    // seconds.
    for (int i = 0; i < 400 && count(agent.out(), "[Lobby] Online at ") < 2; ++i) std::this_thread::sleep_for(50ms);
    const auto out = agent.out();
    // The search begins at the restart so that the port is the new tunnel's and not the one
    // printed by the first start.
    const auto port = online_port(out.substr(out.find(restarted)), "Lobby");
    ASSERT_NE(port, 0) << out;
    TcpPeer player;
    ASSERT_TRUE(player.connect(port).ok());
    ASSERT_TRUE(player.send("ping").ok());
    const auto echoed = player.read_exactly(4);
    ASSERT_TRUE(echoed.ok()) << echoed.error();
    EXPECT_EQ(*echoed, "ping");
    EXPECT_EQ(second.accepted(), 1u);

    auto blocked = boost::json::parse(definition(3, "Lobby", "minecraft-java", second.port(), true)).as_object();
    blocked["blocked"] = "Too many reports from players.";
    ASSERT_TRUE(run.set_tunnels("[" + boost::json::serialize(blocked) + "]"));
    // The definition still says enabled, so the block alone is what stops the tunnel here.
    ASSERT_TRUE(agent.wait_for_output("[Lobby] Stopped.\n[Lobby] Too many reports from players.\n")) << agent.out();
    EXPECT_TRUE(run.wait_for_report(3, "blocked"));
    // A later list with the same block says nothing more.
    blocked["name"] = "Lobby";
    ASSERT_TRUE(run.set_tunnels("[" + boost::json::serialize(blocked) + "," +
                                definition(4, "Marker", "tcp", 22, true) + "]"));
    // Marker serves as a signal. Its refusal can only be printed once the agent has taken in this
    // list, so a repeated message for Lobby, whose id is lower, would be expected in the output by
    // then.
    ASSERT_TRUE(agent.wait_for_output("[Marker] Port 22 is not forwarded for other games.\n")) << agent.out();
    EXPECT_EQ(count(agent.out(), "[Lobby] Too many reports from players.\n"), 1u) << agent.out();

    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(), 0);
}

// Ctrl+C with 258 players on three tunnels and a list change on its way:
// each relay connection ends with the WebSocket's closing handshake, not a
// reset, and nothing is said after the last "Stopped.".
TEST(Run, CtrlCWithPlayersConnectedClosesEveryRelayConnectionCleanly) {
    TcpEchoServer game;
    RunningAgent run;
    ASSERT_TRUE(run.ready()) << run.agent().out() << run.agent().err();
    auto& agent = run.agent();
    const std::vector<std::string> names{"One", "Two", "Three"};
    std::string list = "[";
    // Ids run from 1 to 3. The closing bracket is left off because the same text is extended with
    // a fourth tunnel further down.
    for (std::size_t i = 0; i < names.size(); ++i)
        list += (i ? "," : "") + definition(i + 1, names[i], "tcp", game.port(), true);
    ASSERT_TRUE(run.set_tunnels(list + "]"));
    std::vector<std::unique_ptr<TcpPeer>> players;
    for (const auto& name : names) {
        ASSERT_TRUE(agent.wait_for_output("[" + name + "] Online at ")) << agent.out();
        const auto port = online_port(agent.out(), name);
        for (int i = 0; i < 86; ++i) {  // 258 players in all
            auto player = std::make_unique<TcpPeer>();
            ASSERT_TRUE(player->connect(port).ok());
            ASSERT_TRUE(player->send("x").ok());
            // One byte there and back proves that this player's whole path to the game server is
            // open, which a successful connect alone does not show.
            ASSERT_TRUE(player->read_exactly(1).ok());
            // Bytes still on their way when the stop comes.
            ASSERT_TRUE(player->send(std::string(64 * 1024, 'y')).ok());
            // The vector holds each connection open until the agent has exited. The players never
            // read the echo of their 64 KiB, so there can be data under way in both directions
            // when the stop comes.
            players.push_back(std::move(player));
        }
    }
    // A changed list the agent may be taking in as the stop comes.
    ASSERT_TRUE(run.set_tunnels(list + "," + definition(9, "Late", "tcp", game.port(), true) + "]"));
    // The signal follows the new list without a wait on purpose, so that the stop can meet the
    // agent at any point of taking it in.
    agent.signal(SIGINT);
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_TRUE(agent.out().ends_with(" Stopped.\n")) << agent.out();
    EXPECT_EQ(agent.err(), "");
    const auto log = run.devstack_log();
    // The relay says nothing of an orderly close, and names anything else.
    EXPECT_EQ(count(log, "left; its ports are closed"), names.size()) << log;
    EXPECT_EQ(log.find("connection ended"), std::string::npos) << log;
}

// A tunnel set to hand players' addresses on, as made on the website: nginx
// behind it reports the address and port the relay saw the player come from.
// Through the devstack's relay into nginx reading the PROXY protocol: nginx
// reports the address each player came from, in both versions and from both
// families, and none when the relay leaves the address out; the request after
// the header arrives intact.
TEST(Run, APlayersAddressReachesAServerThatReadsTheProxyProtocol) {
    NginxServer nginx;
    RunningAgent run;
    ASSERT_TRUE(run.ready()) << run.agent().out() << run.agent().err();
    auto& agent = run.agent();
    // Each name is paired with the protocol version its tunnel is set to, so every case below is
    // tried with both versions.
    const std::vector<std::pair<std::string, std::string>> tunnels{{"One", "v1"}, {"Two", "v2"}};
    std::string list = "[";
    for (std::size_t i = 0; i < tunnels.size(); ++i) {
        auto tunnel = boost::json::parse(definition(i + 1, tunnels[i].first, "tcp", nginx.port(), true)).as_object();
        tunnel["proxyProtocol"] = tunnels[i].second;
        list += (i ? "," : "") + boost::json::serialize(tunnel);
    }
    ASSERT_TRUE(run.set_tunnels(list + "]"));
    for (const auto& [name, version] : tunnels) {
        ASSERT_TRUE(agent.wait_for_output("[" + name + "] Online at ")) << agent.out();
        EXPECT_NE(agent.out().find("[" + name + "] Players' addresses go to the local server with the PROXY protocol " +
                                   version + ".\n"),
                  std::string::npos)
            << agent.out();
    }

    // The case without an address has to come last: it switches the relay's setting off, and
    // nothing switches it on again.
    const struct {
        const char* what;
        Loopback from;
        bool address_sent;  // by the relay, in "connect"
    } cases[] = {
        {"IPv4", Loopback::v4, true},
        {"IPv6", Loopback::v6, true},
        {"no address", Loopback::v4, false},
    };
    const bool ipv6 = has_ipv6_loopback();
    for (const auto& c : cases) {
        // Only this case is passed over, so the IPv4 cases still run on a system without ::1. The
        // test is marked as skipped at the very end.
        if (c.from == Loopback::v6 && !ipv6) continue;
        if (!c.address_sent) {
            ASSERT_TRUE(run.admin("/dev/relays/addresses", {{"region", "eu"}, {"sent", false}}));
        }
        for (const auto& [name, version] : tunnels) {
            SCOPED_TRACE(std::string(c.what) + " to " + version);
            TcpPeer player;
            ASSERT_TRUE(player.connect(online_port(agent.out(), name), c.from).ok());
            // `c` refers into the array, so the subtraction gives its index. A path such as
            // "/players/One?case=0" belongs to one request alone, so an answer repeating it shows
            // that this request came through whole.
            const std::string path = "/players/" + name + "?case=" + std::to_string(&c - cases);
            // With HTTP/1.0 and no keep-alive the server closes the connection after its answer,
            // which is what lets read_to_end() finish.
            ASSERT_TRUE(player.send("GET " + path + " HTTP/1.0\r\n\r\n").ok());
            const auto answer = player.read_to_end();
            ASSERT_TRUE(answer.ok()) << answer.error();
            // "127.0.0.1:5678" or "[::1]:5678"
            const auto from = player.local_address();
            // The last colon is the one before the port, as an IPv6 address has colons of its own:
            // "[::1]:5678" splits into "[::1]" and "5678".
            const auto colon = from.rfind(':');
            const auto address = from.substr(0, colon), port = from.substr(colon + 1);
            // The line may come after the answer: the agent prints apart from its data path.
            EXPECT_TRUE(agent.wait_for_output("[" + name + "] Player connected " +
                                              (c.address_sent ? "from " + from + " \xE2\x86\x92" : "\xE2\x86\x92")))
                << agent.out();
            // The brackets are taken off because the expected body has the bare address: "[::1]"
            // has 5 characters, and the 3 from position 1 are "::1".
            const auto bare = address.starts_with("[") ? address.substr(1, address.size() - 2) : address;
            // The blank line that ends the headers is part of the comparison, so the body must
            // match as a whole while the headers are left open.
            EXPECT_TRUE(answer->ends_with("\r\n\r\n" + NginxServer::answer_body(c.address_sent ? bare : "",
                                                                                       c.address_sent ? port : "", path)))
                << *answer;
        }
    }
    agent.signal(SIGINT);
    EXPECT_EQ(agent.wait(), 0);
    if (!ipv6) {
        // GTEST_SKIP returns from the test, so it stands after every check and after the agent has
        // been stopped.
        GTEST_SKIP() << "no ::1 on this system: players from IPv6 were not tried";
    }
}

// A relay's texts reach the console as text on one line each: neither a
// forged line nor an escape sequence gets through.
TEST(Run, TextFromTheRelayIsShownAsOneLineOfText) {
    TcpEchoServer game;
    RunningAgent run;
    ASSERT_TRUE(run.ready()) << run.agent().out() << run.agent().err();
    ASSERT_TRUE(run.set_tunnels("[" + definition(1, "Survival", "tcp", game.port(), true) + "]"));
    auto& agent = run.agent();
    ASSERT_TRUE(agent.wait_for_output("[Survival] Online at ")) << agent.out();
    auto listed = http_request(run.service_port(), get("/dev/relays/agents"));
    const auto body = listed ? listed->json() : std::nullopt;
    const auto* eu = body ? json::array_member(*body, "eu") : nullptr;
    // One tunnel runs in region "eu", so the relay there must list one connection. Its token tells
    // the relay where to send the messages below.
    ASSERT_TRUE(eu && eu->size() == 1) << (listed ? listed->body : "");
    const std::string token(*json::string_member(eu->front().as_object(), "token"));
    // The message is serialized into a string inside the request, so its control characters stay
    // escaped on the way to the devstack and the agent gets them as part of the relay's own JSON.
    const auto send = [&](const boost::json::object& message) {
        return run.admin("/dev/relays/send", {{"region", "eu"}, {"token", token}, {"text", boost::json::serialize(message)}});
    };

    ASSERT_TRUE(send({{"type", "error"}, {"message", "Bad\n[T1] Tunnel is live on public port 1.\r\x1b[2J"}}));
    // The length is given because the text holds a zero byte, at which a string built from the
    // literal alone would end. The 11 bytes include \xc2\x9b, a control character in UTF-8, and
    // "ab[0mc" remains once the controls are dropped. The literal is split so that "b" and "c" are
    // not read as hex digits of the escapes before them.
    ASSERT_TRUE(send({{"type", "notice"}, {"message", std::string("a\x00" "b\x07\x1b[0m\xc2\x9b" "c", 11)}}));
    ASSERT_TRUE(send({{"type", "udp_error"}, {"message", "no\rbedrock"}}));
    // This last message marks the end: the relay's messages arrive in the order sent, so once it
    // is printed the three before it have been dealt with.
    ASSERT_TRUE(send({{"type", "notice"}, {"message", "last"}}));
    ASSERT_TRUE(agent.wait_for_output("[Survival] last\n")) << agent.out();

    const auto out = agent.out();
    // Each expected text begins and ends with a newline and so must fill a line of its own. The
    // type decides the prefix: "Relay error: " for an error, "Relay: " for a udp_error and none
    // for a notice.
    for (const auto* line : {"\n[Survival] Relay error: Bad[T1] Tunnel is live on public port 1.[2J\n",
                             "\n[Survival] ab[0mc\n", "\n[Survival] Relay: nobedrock\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << " in " << out;
    }
    EXPECT_EQ(out.find("\n[T1]"), std::string::npos) << out;
    // The length 4 keeps the zero byte in the set of characters searched for.
    EXPECT_EQ(out.find_first_of(std::string("\x1b\r\x07\x00", 4)), std::string::npos);
    agent.signal(SIGINT);
    EXPECT_EQ(agent.wait(), 0);
}

TEST(Run, ARemovedAgentForgetsItsKey) {
    RunningAgent run;
    ASSERT_TRUE(run.ready()) << run.agent().out() << run.agent().err();
    ASSERT_TRUE(run.admin("/dev/agents/revoke", {{"key", run.key()}}));
    // No signal is sent here: the agent has to notice the removal and exit by itself, with 1 where
    // Ctrl+C gives 0.
    EXPECT_EQ(run.agent().wait(), 1);
    EXPECT_EQ(run.agent().err(), "This agent was removed on the website. Run it again to link it.\n");
    // With the key gone the next run has to link again, as the message promises.
    EXPECT_FALSE(fs::exists(fs::path(run.data()) / "agent-key"));
}

}  // namespace
}  // namespace lumenrift::testing

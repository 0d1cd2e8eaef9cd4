// The devstack on another loopback address (--listen): the agent links over
// https to that address with the development authority, its tunnel comes
// online there and carries a player's stream and datagrams.

#include "e2e/agent_user.hpp"
#include "json/read.hpp"
#include "support/devstack_process.hpp"
#include "support/http_client.hpp"
#include "support/local_servers.hpp"
#include "support/loopback_peers.hpp"
#include "support/run_program.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <gtest/gtest.h>

#include <regex>

namespace lumenrift::testing {
namespace {

// Linux routes all of 127.0.0.0/8 to lo: 127.0.0.2 needs no setting up.
constexpr const char* address = "127.0.0.2";

// The order of steps matters: the devstack must run before its addresses can be read, the agent
// must have linked before its key can be listed, and the tunnels are set under that key. The echo
// servers and the agent stay alive as locals until the player's exchanges are done.
TEST(DevstackListen, AnAgentLinksAndPlaysThroughTheAddressOverTls) {
    TempFolder certificates;
    DevstackProcess devstack(LUMENRIFT_DEVSTACK_PATH,
                             {"--listen", address, "--tls", certificates.path().string(), "--auto-approve"});
    const auto& first = devstack.addresses();
    const std::string service(*json::string_member(first, "service"));
    EXPECT_EQ(service, "https://" + std::string(address) + ":" + std::to_string(devstack.service_port()));
    const auto* regions = json::object_member(first, "regions");
    ASSERT_NE(regions, nullptr);
    for (const auto& [code, region] : *regions) {
        EXPECT_EQ(json::string_member(region.as_object(), "play_host"), address) << code;
        for (const auto& url : *json::array_member(region.as_object(), "relay_urls"))
            EXPECT_TRUE(url.as_string().starts_with("wss://" + std::string(address) + ":")) << url;
    }

    // Everything the agent is handed names the address; a certificate
    // without it would fail the link.
    AgentUser user;
    // A copy of the devstack's settings, extended with the authority in the certificate folder, so
    // that the agent can verify the https and wss addresses checked above.
    auto environment = devstack.agent_environment();
    environment["LUMENRIFT_CA_FILE"] = (certificates / "ca.pem").string();
    auto agent = user.start({"run", "--data", user.folder("data")}, environment);
    // The list of agents is read next, so the agent has to be past linking by then; --auto-approve
    // lets that happen without a person confirming it.
    ASSERT_TRUE(agent->wait_for_output("Press Ctrl+C to stop.\n")) << agent->out() << agent->err();

    const TlsTrust trust{certificates / "ca.pem", address, address};
    auto agents = https_request(devstack.service_port(), get("/dev/agents"), trust);
    ASSERT_TRUE(agents) << agents.error();
    const auto body = agents->json();
    const auto* list = body ? json::array_member(*body, "agents") : nullptr;
    // One entry exactly: front() below needs the list to be non-empty, and a second agent would
    // leave it open whose key was taken.
    ASSERT_TRUE(list && list->size() == 1) << agents->body;
    const std::string key(*json::string_member(list->front().as_object(), "key"));

    TcpEchoServer tcp_game;
    UdpEchoServer udp_game;
    // The two echoes have ports of their own: a tunnel for each.
    const boost::json::array tunnels{
        boost::json::object{{"id", 1}, {"name", "Stream"}, {"type", "tcp"}, {"localIp", "127.0.0.1"},
                            {"localPort", tcp_game.port()}, {"region", "eu"}, {"enabled", true}},
        boost::json::object{{"id", 2}, {"name", "Datagrams"}, {"type", "udp"}, {"localIp", "127.0.0.1"},
                            {"localPort", udp_game.port()}, {"region", "eu"}, {"enabled", true}}};
    // The agent is already running and is not restarted, so the Online lines awaited below also
    // show that it picks up a changed list by itself.
    auto set = https_request(devstack.service_port(), post("/dev/agents/tunnels", {{"key", key}, {"tunnels", tunnels}}),
                             trust);
    ASSERT_TRUE(set && set->status == 200);

    // Gives 0 both when the line never comes and when it names another address, so the assertions
    // below cover either case. The address is part of the pattern, and the newline after the
    // digits keeps a half-written port from being taken for the whole.
    const auto port_of = [&](const std::string& name) -> std::uint16_t {
        if (!agent->wait_for_output("[" + name + "] Online at ")) return 0;
        std::smatch match;
        const std::string out = agent->out();
        if (!std::regex_search(out, match, std::regex("\\[" + name + "\\] Online at 127\\.0\\.0\\.2:(\\d+)\n"))) return 0;
        return static_cast<std::uint16_t>(std::stoi(match[1]));
    };
    const auto stream_port = port_of("Stream");
    const auto datagram_port = port_of("Datagrams");
    ASSERT_NE(stream_port, 0) << agent->out();
    ASSERT_NE(datagram_port, 0) << agent->out();

    TcpPeer player;
    ASSERT_TRUE(player.connect_to(address, stream_port).ok());
    ASSERT_TRUE(player.send("through 127.0.0.2").ok());
    const auto echoed = player.read_exactly(17);
    ASSERT_TRUE(echoed.ok()) << echoed.error();
    EXPECT_EQ(*echoed, "through 127.0.0.2");

    UdpPeer peer;
    ASSERT_TRUE(peer.send_to(address, datagram_port, "one datagram").ok());
    const auto back = peer.receive();
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->bytes, "one datagram");
    // The answer has to come from the public port the datagram was sent to, not from the echo
    // server's own port or another socket.
    EXPECT_EQ(back->from_port, datagram_port);
}

TEST(DevstackListen, AnAddressOfNoDeviceHereIsRefusedInOneLine) {
    // 192.0.2.1 is reserved for documentation: no device of a test machine has it.
    const auto run = run_program(LUMENRIFT_DEVSTACK_PATH, {"--listen", "192.0.2.1"}, {});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_TRUE(run.err.starts_with("Cannot listen on 192.0.2.1:")) << run.err;
    // The first newline must also be the last character. Empty text would pass this line alone,
    // since npos equals 0 - 1 in size_t, but the starts_with above rules that out.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

}  // namespace
}  // namespace lumenrift::testing

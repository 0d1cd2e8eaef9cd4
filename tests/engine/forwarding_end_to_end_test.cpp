// Real players through the devstack relay's public ports, the agent's tunnel
// and local echo servers, with binary frames agreed and without.

#include "devstack/relay_fixture.hpp"
#include "engine_fixture.hpp"

#include "support/local_servers.hpp"
#include "support/loopback_peers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace lumenrift::engine_test {
namespace {

// The parameter is whether the relay offers binary frames, so each TEST_P here runs once per
// framing against a relay built from relay_options().
class Forwarding : public ::testing::TestWithParam<bool> {
protected:
    devstack::RelayOptions relay_options() const {
        devstack::RelayOptions options;
        options.binary_frames = GetParam();
        return options;
    }
};

INSTANTIATE_TEST_SUITE_P(Framing, Forwarding, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "BinaryFrames" : "TextMessages"; });

// Gives 0 unless exactly one agent is registered, which the caller must check before connecting to
// the port.
std::uint16_t public_port(devstack::RunningRelay& relay) {
    const auto agents = relay->agents();
    if (agents.size() != 1) return 0;
    return static_cast<std::uint16_t>(agents.front().as_object().at("port").to_number<int>());
}

TEST_P(Forwarding, PlayersAndPeersReachTheLocalServersIntact) {
    testing::TcpEchoServer tcp_server;
    testing::UdpEchoServer udp_server;
    devstack::RunningRelay relay(relay_options());
    EngineRun run;
    auto settings = settings_for({ws_url(relay.port())});
    settings.local_tcp_port = tcp_server.port();
    settings.local_udp_port = udp_server.port();
    run.start(settings);
    // Has to come before public_port: until the agent has registered, the relay lists none and the
    // port would read as 0.
    run.until("State online");
    const auto port = public_port(relay);
    ASSERT_NE(port, 0);
    run.until("Log Tunnel is live on public port " + std::to_string(port) + ".");
    EXPECT_EQ(run.handle().binary_frames.load(), GetParam());

    // Several players at once, each echoing more than the relay and agent
    // buffers hold at a time.
    constexpr int players = 8;
    constexpr std::size_t size = 1 << 20;
    std::vector<std::string> outcomes(players);
    std::vector<std::thread> threads;
    for (int i = 0; i < players; ++i) {
        // `i` is captured by value because the loop goes on changing it. Each thread writes only
        // its own element of `outcomes`, and the main thread reads them after the joins, so no
        // lock is needed.
        threads.emplace_back([&, i] {
            testing::TcpPeer player;
            if (auto connected = player.connect(port); !connected) {
                outcomes[i] = connected.error();
                return;
            }
            const auto sent = devstack::pattern(size, static_cast<char>(i));
            // Sending runs beside reading: if the whole mebibyte went out first, the unread echo
            // could fill the buffers and block both directions. A failed send shows up as a short
            // read below.
            std::thread writer([&] { (void)player.send(sent); });
            const auto echoed = player.read_exactly(size, std::chrono::seconds(20));
            // Joined even when the read failed, since the writer still uses `player` and `sent`.
            writer.join();
            outcomes[i] = !echoed ? echoed.error() : (*echoed == sent ? "intact" : "corrupted");
        });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < players; ++i) EXPECT_EQ(outcomes[i], "intact") << "player " << i;

    // Two peers, each getting its own answers.
    testing::UdpPeer first, second;
    for (int round = 0; round < 3; ++round) {
        for (auto* peer : {&first, &second}) {
            // The first peer's seeds are 0, 1, 2 and the second's 50, 51, 52, so no two datagrams
            // share a seed and an answer to the wrong peer or from an earlier round can be told
            // apart.
            const auto datagram = devstack::pattern(1200, static_cast<char>(round + (peer == &first ? 0 : 50)));
            ASSERT_TRUE(peer->send_to(port, datagram).ok());
            const auto answer = peer->receive();
            ASSERT_TRUE(answer.ok()) << answer.error();
            EXPECT_EQ(answer->bytes, datagram);
            EXPECT_EQ(answer->from_port, port);
        }
    }
    // Six datagrams went out but 2 is expected: the count goes by peer, not by datagram.
    EXPECT_EQ(run.handle().datagram_count.load(), 2u);
}

}  // namespace
}  // namespace lumenrift::engine_test

// wss: the relay's certificate is checked against the trusted roots and the
// host name of the URL, and players' bytes cross the TLS stream intact.

#include "devstack/relay_fixture.hpp"
#include "engine_fixture.hpp"

#include "net/http_server.hpp"
#include "relay/relay.hpp"
#include "support/local_servers.hpp"
#include "support/loopback_peers.hpp"
#include "support/temp_folder.hpp"
#include "tls/dev_tls.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace lumenrift::engine_test {
namespace {

using Lines = std::vector<std::string>;

// A devstack relay behind TLS on 127.0.0.1, its certificate signed by a
// throwaway authority in `folder`.
class TlsRelay {
public:
    explicit TlsRelay(const char* server_names = devstack::dev_server_names)
        : relay_(devstack::make_relay(context_, {})) {
        auto tls = devstack::make_dev_tls(folder_.path(), server_names);
        if (!tls) {
            ADD_FAILURE() << tls.error();
            return;
        }
        devstack::HttpServerOptions options;
        options.tls = *tls;
        auto bound = devstack::start_http_server(context_, options, relay_->http_handler());
        if (!bound) {
            ADD_FAILURE() << bound.error();
            return;
        }
        port_ = *bound;
        thread_ = std::thread([this] { context_.run(); });
    }
    ~TlsRelay() {
        context_.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::filesystem::path authority() const { return folder_.path() / "ca.pem"; }
    std::uint16_t port() const { return port_; }
    devstack::Relay& relay() const { return *relay_; }

private:
    testing::TempFolder folder_;
    boost::asio::io_context context_;
    std::shared_ptr<devstack::Relay> relay_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST(TlsConnect, TheCertificateAndHostNameDecide) {
    TlsRelay relay;
    // Trusted, but made out for another relay than the one dialled.
    TlsRelay elsewhere("DNS:relay.invalid,IP:127.0.0.2");
    struct Case {
        const TlsRelay& relay;
        std::string host;
        bool trust_authority;
        bool connects;
    };
    const Case cases[] = {
        {relay, "127.0.0.1", true, true},
        {relay, "localhost", true, true},
        {relay, "127.0.0.1", false, false},
        {elsewhere, "127.0.0.1", true, false},
        {elsewhere, "localhost", true, false},
    };
    for (const auto& c : cases) {
        const auto url = "wss://" + c.host + ":" + std::to_string(c.relay.port());
        auto settings = settings_for({url});
        if (c.trust_authority) settings.ca_file = c.relay.authority();
        EngineRun run;
        run.start(settings);
        EXPECT_EQ(run.take(2), (Lines{"State connecting", "Log Connecting to " + url + "…"})) << url;
        const auto outcome = run.next().value_or("");
        if (c.connects) {
            EXPECT_EQ(outcome, "Log Connected. Registering…") << url;
            EXPECT_EQ(run.next(), "State online") << url;
        } else {
            EXPECT_TRUE(outcome.starts_with("Log Socket error: ")) << outcome;
            EXPECT_EQ(run.next(), "State reconnecting") << url;
        }
    }
}

// Streams much longer than a TLS record and than a read, both ways at once,
// and small messages between them: the records of many frames go out in one
// write and are taken apart again on the other side.
TEST(TlsConnect, PlayersBytesCrossTheTlsStreamIntact) {
    testing::TcpEchoServer echo;
    TlsRelay relay;
    EngineRun run;
    auto settings = settings_for({"wss://127.0.0.1:" + std::to_string(relay.port())});
    settings.ca_file = relay.authority();
    settings.local_tcp_port = echo.port();
    run.start(settings);
    run.until("State online");
    const auto agents = relay.relay().agents();
    ASSERT_EQ(agents.size(), 1u);
    const auto port = static_cast<std::uint16_t>(agents.front().as_object().at("port").to_number<int>());

    struct Player {
        std::size_t size;
        std::size_t pieces;  // sent in this many writes
    };
    const Player players[] = {{3 << 20, 1}, {1 << 20, 1}, {200'000, 2'000}, {1, 1}, {16'385, 1}};
    std::vector<std::string> outcomes(std::size(players));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(players); ++i) {
        threads.emplace_back([&, i] {
            testing::TcpPeer player;
            if (auto connected = player.connect(port); !connected) {
                outcomes[i] = connected.error();
                return;
            }
            const auto sent = devstack::pattern(players[i].size, static_cast<char>(i + 1));
            std::thread writer([&] {
                const auto piece = sent.size() / players[i].pieces;
                for (std::size_t at = 0; at < sent.size(); at += piece) (void)player.send(sent.substr(at, piece));
            });
            const auto echoed = player.read_exactly(sent.size(), std::chrono::seconds(30));
            writer.join();
            outcomes[i] = !echoed ? echoed.error() : (*echoed == sent ? "intact" : "corrupted");
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < std::size(players); ++i) EXPECT_EQ(outcomes[i], "intact") << "player " << i;
}

}  // namespace
}  // namespace lumenrift::engine_test

// wss: the relay's certificate is checked against the trusted roots and the
// host name of the URL.

#include "engine_fixture.hpp"

#include "net/http_server.hpp"
#include "relay/relay.hpp"
#include "settings/settings.hpp"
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

private:
    testing::TempFolder folder_;
    boost::asio::io_context context_;
    std::shared_ptr<devstack::Relay> relay_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Puts the settled settings back after the test.
struct TrustedRoots {
    explicit TrustedRoots(std::optional<std::filesystem::path> ca_file) : saved(settings::current()) {
        auto changed = saved;
        changed.ca_file = std::move(ca_file);
        settings::replace_current(changed);
    }
    ~TrustedRoots() { settings::replace_current(saved); }
    settings::Settings saved;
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
        std::optional<std::filesystem::path> ca_file;
        if (c.trust_authority) ca_file = c.relay.authority();
        TrustedRoots roots(ca_file);
        const auto url = "wss://" + c.host + ":" + std::to_string(c.relay.port());
        EngineRun run;
        run.start(settings_for({url}));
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

}  // namespace
}  // namespace lumenrift::engine_test

// The connect loop: URL checks, fail-over, back-off, connect limits and
// stopping while no session is open.

#include "devstack/relay_fixture.hpp"
#include "engine_fixture.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumenrift::engine_test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Takes TCP connections into its backlog and never answers: a handshake
// against it never completes.
struct SilentListener {
    // The context is never run and nothing calls accept, so the system alone completes the TCP
    // connection. Port 0 lets the system pick a free port, which url() reads back.
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor{context, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    std::string url() const { return ws_url(acceptor.local_endpoint().port()); }
};

// shown is the text expected after "Bad relay URL: "; it is empty when the list has no URL to
// name.
struct BadUrlCase {
    std::vector<std::string> urls;
    std::string shown;
};

TEST(ConnectLoop, BadRelayUrlStopsBeforeConnecting) {
    // In the last case only the second URL is bad. No "State connecting" may come first, so the
    // whole list is checked before the first URL is tried.
    const BadUrlCase cases[] = {
        {{}, ""},
        {{"https://relay.example"}, "https://relay.example"},
        {{"127.0.0.1:80"}, "127.0.0.1:80"},
        {{"ws://127.0.0.1:1", "wss://"}, "wss://"},
    };
    for (const auto& c : cases) {
        EngineRun run;
        run.start(settings_for(c.urls));
        EXPECT_EQ(run.take(3), (Lines{"RelayError Bad relay URL: " + c.shown, "State stopped", "Stopped"})) << c.shown;
        EXPECT_FALSE(run.handle().running);
    }
}

TEST(ConnectLoop, FailsOverToTheNextUrlAtOnce) {
    devstack::RunningRelay relay;
    const ClosedPort closed;
    const auto dead = ws_url(closed.port());
    const auto live = ws_url(relay.port()) + "//";
    EngineRun run;
    run.start(settings_for({dead, live}));
    EXPECT_EQ(run.take(7), (Lines{"State connecting", "Log Connecting to " + dead + "…",
                                   "Log Socket error: Connection refused",
                                   "Log Could not reach " + dead + ", trying " + live + "…", "State connecting",
                                   "Log Connecting to " + live + "…", "Log Connected. Registering…"}));
    EXPECT_EQ(run.next(), "State online");
}

TEST(ConnectLoop, BackOffDoublesUpToItsLimit) {
    const ClosedPort closed;
    const auto dead = ws_url(closed.port());
    EngineRun run;
    run.start(settings_for({dead}));
    for (const char* seconds : {"1", "2", "4", "8", "15", "15"}) {
        EXPECT_EQ(run.take(5), (Lines{"State connecting", "Log Connecting to " + dead + "…",
                                       "Log Socket error: Connection refused", "State reconnecting",
                                       std::string("Log Disconnected. Reconnecting in ") + seconds + "s…"}));
    }
}

TEST(ConnectLoop, AnAttemptOutOfTimeLogsNothing) {
    SilentListener silent;
    const ClosedPort closed;
    const auto dead = ws_url(closed.port());
    auto timings = quick_timings();
    timings.failover_connect_limit = 50ms;
    timings.last_connect_limit = 50ms;
    EngineRun run;
    run.start(settings_for({silent.url(), dead}), timings);
    EXPECT_EQ(run.take(4), (Lines{"State connecting", "Log Connecting to " + silent.url() + "…",
                                   "Log Could not reach " + silent.url() + ", trying " + dead + "…",
                                   "State connecting"}));
}

// Stopping while connecting and while waiting to reconnect; both with limits
// far beyond the test's patience, so only the stop can end them.
TEST(ConnectLoop, StopEndsTheTunnelWhileNoSessionIsOpen) {
    SilentListener silent;
    const ClosedPort closed;
    const auto dead = ws_url(closed.port());
    struct Case {
        std::string url;
        std::string last_line;
    };
    const Case cases[] = {
        {silent.url(), "Log Connecting to " + silent.url() + "…"},
        {dead, "Log Disconnected. Reconnecting in 1s…"},
    };
    for (const auto& c : cases) {
        auto timings = quick_timings();
        timings.last_connect_limit = 1h;
        timings.backoff_unit = 1h;
        EngineRun run;
        run.start(settings_for({c.url}), timings);
        run.until(c.last_line);
        tunnel::send_command(run.handle(), boost::json::value("dropped"));
        tunnel::request_stop(run.handle());
        EXPECT_EQ(run.take(2), (Lines{"State stopped", "Stopped"})) << c.url;
        EXPECT_FALSE(run.handle().running);
    }
}

}  // namespace
}  // namespace lumenrift::engine_test

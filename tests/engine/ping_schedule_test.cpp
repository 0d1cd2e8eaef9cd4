// Pings follow the session's start, not the relay's answer: ticks that fell
// due while the relay kept the registration waiting are all sent at once
// when it answers, and none is sent before.

#include "engine_fixture.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/object.hpp>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace lumenrift::engine_test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

// One relay connection that answers the registration only after `hold`, then
// records every frame up to a "claim_name".
class HoldingRelay {
public:
    explicit HoldingRelay(std::chrono::milliseconds hold) : thread_([this, hold] { serve(hold); }) {}
    ~HoldingRelay() {
        if (thread_.joinable()) thread_.join();
    }
    std::string url() const { return ws_url(port_); }
    // Waits for the relay to finish and returns what it saw.
    const std::vector<std::string>& frames_after_answer() {
        thread_.join();
        return frames_;
    }
    std::size_t bytes_before_answer() const { return early_bytes_; }
    const std::string& error() const { return error_; }

private:
    void serve(std::chrono::milliseconds hold) {
        boost::system::error_code ec;
        asio::ip::tcp::socket socket(context_);
        acceptor_.accept(socket, ec);
        websocket::stream<asio::ip::tcp::socket> ws(std::move(socket));
        if (!ec) ws.accept(ec);
        boost::beast::flat_buffer buffer;
        if (!ec) ws.read(buffer, ec);
        if (ec) {
            error_ = ec.message();
            return;
        }
        std::this_thread::sleep_for(hold);
        early_bytes_ = ws.next_layer().available(ec);
        ws.text(true);
        ws.write(asio::buffer(std::string(R"({"type":"port","port":4000})")), ec);
        while (!ec) {
            buffer.clear();
            ws.read(buffer, ec);
            if (ec) break;
            frames_.push_back(boost::beast::buffers_to_string(buffer.data()));
            if (frames_.back().find("claim_name") != std::string::npos) return;
        }
        error_ = ec.message();
    }

    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_{context_, {asio::ip::make_address("127.0.0.1"), 0}};
    std::uint16_t port_ = acceptor_.local_endpoint().port();
    std::vector<std::string> frames_;
    std::size_t early_bytes_ = 0;
    std::string error_;
    std::thread thread_;  // last: starts once everything above exists
};

TEST(PingSchedule, TicksDueBeforeTheAnswerAreSentWhenItComes) {
    // The relay's hold is the time that passes with ticks falling due: no
    // event stands for it.
    constexpr auto interval = 20ms;
    constexpr auto hold = 200ms;
    HoldingRelay relay(hold);
    EngineRun run;
    auto timings = quick_timings();
    timings.ping_interval = interval;
    run.start(settings_for({relay.url()}), timings);
    run.until("Log Tunnel is live on public port 4000.");
    // Queued behind whatever the answer released, so it marks where that ends.
    tunnel::send_command(run.handle(), boost::json::object{{"type", "claim_name"}, {"name", "marker"}});

    const auto& frames = relay.frames_after_answer();
    EXPECT_EQ(relay.error(), "");
    EXPECT_EQ(relay.bytes_before_answer(), 0u) << "something was sent before the registration was answered";
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), R"({"type":"claim_name","name":"marker"})");
    // The session started before the relay began to hold, so at least
    // hold / interval ticks were due; a slow machine only adds more.
    const auto due = static_cast<std::size_t>(hold / interval) - 1;
    ASSERT_GE(frames.size() - 1, due);
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i], R"({"type":"ping"})") << i;
}

}  // namespace
}  // namespace lumenrift::engine_test

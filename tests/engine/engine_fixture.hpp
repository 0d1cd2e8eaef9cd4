#pragma once
// A tunnel engine run on its own io_context threads, with its events read
// back as one line each so that whole sequences compare at a glance.

#include "tunnel/connect_loop.hpp"
#include "tunnel/tunnel_handle.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumenrift::engine_test {

// "State connecting", "Log Connected. Registering…", "Online 4000 none", …
std::string describe(const tunnel::TunnelEvent& event);

// Well beyond anything the engine needs on loopback; only a hang reaches it.
inline constexpr std::chrono::seconds patience{20};

// Short enough that back-off and connect limits pass in milliseconds.
tunnel::TunnelTimings quick_timings();

class EngineRun {
public:
    EngineRun();
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;
    ~EngineRun();

    void start(tunnel::TunnelSettings settings, tunnel::TunnelTimings timings = quick_timings());
    tunnel::TunnelHandle& handle() { return *created_.handle; }

    // The next event, or nullopt (failing the test) when none came in time.
    std::optional<std::string> next();
    // The next `count` events.
    std::vector<std::string> take(std::size_t count);
    // Reads up to and including the first event equal to `line`; the events
    // before it are returned. Fails the test when it never comes.
    std::vector<std::string> until(const std::string& line);

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    tunnel::CreatedTunnel created_;
    std::thread threads_[2];
};

tunnel::TunnelSettings settings_for(std::vector<std::string> relay_urls, std::string token = "token-1");

// A loopback port on which nothing listens.
std::uint16_t closed_port();

std::string ws_url(std::uint16_t port);

}  // namespace lumenrift::engine_test

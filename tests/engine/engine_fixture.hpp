#pragma once
// A tunnel engine run on worker contexts as the program runs it, with its
// events read back as one line each so that whole sequences compare at a
// glance.

#include "runtime/worker_contexts.hpp"
#include "support/closed_port.hpp"
#include "support/timed_receiver.hpp"
#include "tunnel/connect_loop.hpp"
#include "tunnel/tunnel_handle.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <future>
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
    // Stops the tunnel and fails the test when its work does not end by itself.
    ~EngineRun();

    // Again once the tunnel has stopped, if need be.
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
    // Fails the test when the tunnel's work does not end by itself.
    void end_contexts();

    tunnel::CreatedTunnel created_;
    testing::TimedReceiver<tunnel::TunnelEvent> events_;
    // Made by each start: two contexts, each run by one thread of its own.
    std::optional<runtime::WorkerContexts> contexts_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> first_work_;
    std::thread first_thread_;
    std::future<void> run_;  // the tunnel's run, awaited before the contexts go
};

tunnel::TunnelSettings settings_for(std::vector<std::string> relay_urls, std::string token = "token-1");

using testing::ClosedPort;
using testing::ClosedUdpPort;

std::string ws_url(std::uint16_t port);

}  // namespace lumenrift::engine_test

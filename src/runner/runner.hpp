#pragma once
// The runner task of `run`: keeps the tunnels running on this computer equal
// to the ones enabled on the website, shows what they do on the console and
// reports their states to the service.

#include "result.hpp"
#include "runner/sync_loop.hpp"
#include "runtime/blocking_pool_fwd.hpp"
#include "runtime/connection_placer.hpp"
#include "tunnel/tunnel_timings.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <string>

namespace lumenrift::runner {

inline constexpr std::string_view agent_removed_message = "This agent was removed on the website. Run it again to link it.";

struct RunnerTimings {
    SyncTimings sync;
    std::chrono::milliseconds report_tick{3'000};
    std::chrono::milliseconds report_heartbeat{20'000};
    tunnel::TunnelTimings tunnel;
};

// Success after Ctrl+C; the failure agent_removed_message when the service
// no longer accepts `agent_key`. Each tunnel runs where `tunnels` places it.
boost::asio::awaitable<Status> run_runner(std::string agent_key, std::filesystem::path data_folder,
                                          boost::asio::thread_pool& blocking_pool, runtime::ConnectionPlacer& tunnels,
                                          RunnerTimings timings = {});

}  // namespace lumenrift::runner

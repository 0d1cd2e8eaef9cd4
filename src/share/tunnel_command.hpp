#pragma once
// `tunnel`: shares one server through one relay tunnel for a launcher.

#include "result.hpp"
#include "runtime/blocking_pool_fwd.hpp"
#include "runtime/connection_placer.hpp"
#include "share/tunnel_options.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>

namespace lumenrift::share {

// The tunnel runs where `tunnels` places it.
boost::asio::awaitable<Status> run_tunnel_command(std::filesystem::path data_folder, TunnelOptions options,
                                                  boost::asio::thread_pool& blocking_pool,
                                                  runtime::ConnectionPlacer& tunnels);

}  // namespace lumenrift::share

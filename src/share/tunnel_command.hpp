#pragma once
// `tunnel`: shares one server through one relay tunnel for a launcher.

#include "result.hpp"
#include "runtime/blocking_pool_fwd.hpp"
#include "share/tunnel_options.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>

namespace lumenrift::share {

boost::asio::awaitable<Status> run_tunnel_command(std::filesystem::path data_folder, TunnelOptions options,
                                                  boost::asio::thread_pool& blocking_pool);

}  // namespace lumenrift::share

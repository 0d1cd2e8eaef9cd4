#pragma once
// The asynchronous runtime of the commands that need one: one thread per
// logical processor, each running an io_context of its own, and a pool for
// blocking work. The calling thread waits until the command's top-level task
// has returned.

#include "result.hpp"
#include "runtime/blocking_pool_fwd.hpp"
#include "runtime/connection_placer.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>

namespace lumenrift::cli {

// `tunnels` places each tunnel the task starts on a worker context.
using TopLevelTask = std::function<boost::asio::awaitable<Status>(boost::asio::thread_pool& blocking_pool,
                                                                  runtime::ConnectionPlacer& tunnels)>;

// `task` awaits everything it started, so when it returns the runtime stops
// at once, and every thread is joined.
Status run_on_runtime(const TopLevelTask& task);

}  // namespace lumenrift::cli

#pragma once
// Where the devstack's accepted connections run: the executors it lists
// here, taken in turn (see ConnectionPlacer for why one thread each).

#include "runtime/executor_fwd.hpp"

#include <vector>

namespace lumenrift::runtime {

// Replaces the list; connections made before keep their place. Each listed
// executor must be run by exactly one thread.
void place_connections_on(std::vector<boost::asio::any_io_executor> executors);

// A serial executor for a new connection: the next listed context, or a
// strand on `fallback` when none are listed (one context run by any number
// of threads).
boost::asio::any_io_executor connection_executor(const boost::asio::any_io_executor& fallback);

}  // namespace lumenrift::runtime

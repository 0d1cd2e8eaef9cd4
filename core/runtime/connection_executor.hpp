#pragma once
// Where a new connection's work runs. The runtime gives each worker thread an
// io_context of its own and lists them here; every new connection (a tunnel
// with its relay WebSocket and all its players and datagram peers, or a
// connection the devstack accepts) then takes the next one in turn. A context
// run by one thread is serial by itself, so what a connection owns needs no
// strand and no lock, and a socket is only ever used from one thread: sends
// of one loopback socket from threads on different processors can reach the
// peer out of order, which TCP takes for loss.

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

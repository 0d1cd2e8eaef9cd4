#pragma once
// Where a new connection's work runs. The runtime gives each worker thread an
// io_context of its own and lists them here; every new connection (a tunnel
// with its relay WebSocket, a player, a datagram peer) then takes the next
// one in turn, so that a socket is only ever used from one thread. Sends of
// one loopback socket from threads on different processors can reach the
// peer out of order, which TCP takes for loss: a local server behind such a
// socket stalled for a retransmission while the relay kept sending.

#include "runtime/executor_fwd.hpp"

#include <vector>

namespace lumenrift::runtime {

// Replaces the list; connections made before keep their place.
void place_connections_on(std::vector<boost::asio::any_io_executor> executors);

// A strand for a new connection on the next listed context, or on `fallback`
// when none are listed (one context run by any number of threads).
boost::asio::any_io_executor connection_strand(const boost::asio::any_io_executor& fallback);

}  // namespace lumenrift::runtime

#pragma once
// A tunnel's run: it connects to the relay URLs in turn, runs a relay session
// on each connection it gets, and waits between rounds until the owner stops
// it.

#include "tunnel/tunnel_handle.hpp"
#include "tunnel/tunnel_settings.hpp"
#include "tunnel/tunnel_timings.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace lumenrift::tunnel {

// Readies `handle` for a run at once (it runs, and takes commands), then
// gives the run's task to co_spawn on the tunnel's own executor: serial, one
// worker context (see runtime::ConnectionPlacer) or a strand. The task ends
// once everything of the run has ended, after the stop events; no exception
// leaves it. An invalid relay URL ends the run before anything is connected,
// with RelayError and the stop events.
boost::asio::awaitable<void> run_tunnel(std::shared_ptr<TunnelHandle> handle, TunnelSettings settings,
                                        TunnelTimings timings = {});

}  // namespace lumenrift::tunnel

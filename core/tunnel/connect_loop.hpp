#pragma once
// Starting a tunnel: its task connects to the relay URLs in turn, runs a
// relay session on each connection it gets, and waits between rounds until
// the owner stops it.

#include "tunnel/tunnel_handle.hpp"
#include "tunnel/tunnel_settings.hpp"
#include "tunnel/tunnel_timings.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace lumenrift::tunnel {

// Returns at once; the task runs on `executor`. An invalid relay URL ends the
// run before anything is connected, with RelayError and the stop events.
void start_tunnel(std::shared_ptr<TunnelHandle> handle, TunnelSettings settings,
                  const boost::asio::any_io_executor& executor, TunnelTimings timings = {});

}  // namespace lumenrift::tunnel

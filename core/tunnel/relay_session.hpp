#pragma once
// The life of one open relay connection: register, then serve the relay's
// frames, the owner's commands and the ping clock until the connection fails
// or the tunnel stops.

#include "sync/queue.hpp"
#include "tunnel/relay_socket.hpp"
#include "tunnel/tunnel_handle.hpp"
#include "tunnel/tunnel_input.hpp"
#include "tunnel/tunnel_settings.hpp"
#include "tunnel/tunnel_timings.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>

namespace lumenrift::tunnel {

struct SessionContext {
    std::shared_ptr<TunnelHandle> handle;
    const TunnelSettings& settings;
    const TunnelTimings& timings;
    std::shared_ptr<RelaySocket> socket;
    QueueReceiver<TunnelInput>& inbox;
    QueueSender<TunnelInput> inbox_sender;
    std::uint64_t tag = 0;  // marks this session's items in the inbox
    boost::asio::any_io_executor executor;  // for player and datagram tasks
};

// Returns whether the tunnel reconnects. `backoff` is reset by every "port".
boost::asio::awaitable<bool> run_session(SessionContext context, unsigned& backoff);

}  // namespace lumenrift::tunnel

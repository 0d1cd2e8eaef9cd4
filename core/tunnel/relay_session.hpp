#pragma once
// The life of one open relay connection: register, then serve the relay's
// frames, the owner's commands and the ping clock until the connection fails
// or the tunnel stops. Returns once the relay reader and writer and the pings
// have ended. Closed players' local writers may still be writing what was
// queued for their servers: the session comes back with them, and the caller
// awaits them while it goes on (reconnects, or stops).

#include "tunnel/message_buffer.hpp"
#include "tunnel/relay_socket.hpp"
#include "tunnel/tunnel_handle.hpp"
#include "tunnel/tunnel_settings.hpp"
#include "tunnel/tunnel_timings.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace lumenrift::tunnel {

struct SessionState;

struct SessionEnd {
    bool reconnect = true;
    bool registered = false;  // the relay confirmed the registration on the way
    // The ended session, owner of its closed players and datagram peers: let
    // go once SessionState::peers_ended has returned.
    std::unique_ptr<SessionState> draining;
};

struct SessionContext {
    std::shared_ptr<TunnelHandle> handle;
    std::shared_ptr<const TunnelSettings> settings;
    const TunnelTimings& timings;
    RelaySocket& socket;  // the connect loop's; outlives the session
    boost::asio::any_io_executor executor;  // the tunnel's; serial
    std::shared_ptr<BufferPool> pool;
    // Where the owner's commands find the session while it runs.
    SessionState*& live;
    // Set when the owner stopped the tunnel before the session began.
    const bool& stopped;
    // Told at once when the session ends, before its tasks are awaited.
    std::function<void(const SessionEnd&)> ended;
};

boost::asio::awaitable<SessionEnd> run_session(SessionContext context);

}  // namespace lumenrift::tunnel

#pragma once
// The life of one open relay connection: register, then serve the relay's
// frames, the owner's commands and the ping clock until the connection fails
// or the tunnel stops.

#include "sync/queue.hpp"
#include "tunnel/message_buffer.hpp"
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
    std::shared_ptr<const TunnelSettings> settings;
    const TunnelTimings& timings;
    std::shared_ptr<RelaySocket> socket;
    QueueReceiver<TunnelInput>& inbox;
    QueueSender<TunnelInput> inbox_sender;
    std::uint64_t tag = 0;  // marks this session's items in the inbox
    boost::asio::any_io_executor executor;  // the tunnel's; serial
    std::shared_ptr<BufferPool> pool;
};

struct SessionEnd {
    bool reconnect = true;
    bool registered = false;  // the relay confirmed the registration on the way
};

boost::asio::awaitable<SessionEnd> run_session(SessionContext context);

}  // namespace lumenrift::tunnel

#pragma once
// One accepted WebSocket connection, plain or over TLS, behind one small
// interface so that the relay code is written once for both.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <span>
#include <string>

namespace lumenrift::devstack {

// One message to write: its bytes and its kind.
struct WsMessage {
    boost::asio::const_buffer bytes;
    bool binary = false;
};

class WsConnection {
public:
    virtual ~WsConnection() = default;

    // Reads one whole message into `buffer` (appending); `binary` tells its kind.
    virtual boost::asio::awaitable<boost::system::error_code> read(boost::beast::flat_buffer& buffer, bool& binary) = 0;
    // One writer at a time; a read may run alongside.
    virtual boost::asio::awaitable<boost::system::error_code> write(boost::asio::const_buffer message, bool binary) = 0;
    // Several messages, in order, in as few system calls as they fit.
    virtual boost::asio::awaitable<boost::system::error_code> write(std::span<const WsMessage> messages) = 0;
    // Close handshake, bounded in time; the connection is unusable afterwards.
    virtual boost::asio::awaitable<void> close() = 0;
    // Drops the TCP connection at once, without a close handshake.
    virtual void abort() = 0;
    // From now on the system holds only a few milliseconds of the
    // connection's own pace written and not yet sent, where it can: what
    // waits in the system cannot be reordered any more.
    virtual void pace_unsent() = 0;
    // Whether the last write had to wait for room on a slow path: what the
    // writer hands over then stays committed to the wire for a while.
    virtual bool backed_up() const = 0;

    virtual boost::asio::any_io_executor executor() = 0;
    // "address:port" of the peer.
    virtual std::string remote() const = 0;
};

}  // namespace lumenrift::devstack

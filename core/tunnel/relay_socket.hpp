#pragma once
// An open (or opening) WebSocket to one relay, plain or over TLS. Every
// operation runs on the tunnel's executor, which is serial; one reader and
// one writer may be busy at the same time. Pings from the relay are answered
// with pongs by the WebSocket layer itself while a read is pending.

#include "result.hpp"
#include "tunnel/message_buffer.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace lumenrift::tunnel {

struct RelayEndpoint;

// `dropped`: this side dropped the connection (a late write, or the end of
// the session); whoever dropped it reports why.
enum class ReadKind { text, binary, closed, failed, dropped };

struct ReadOutcome {
    ReadKind kind = ReadKind::failed;
    std::string error;  // the WebSocket client's text, for `failed`
};

// A text frame carries `text`; a binary frame carries `bytes`, which go back
// to the tunnel's pool once written.
struct OutgoingFrame {
    bool binary = false;
    std::string text;
    MessageBuffer bytes;
};

class RelaySocket {
public:
    virtual ~RelaySocket() = default;

    // Resolve, TCP (no-delay), TLS with the host name checked for wss, then
    // the handshake. Unlimited in time: the caller aborts a slow attempt.
    virtual boost::asio::awaitable<Status> open(const RelayEndpoint& endpoint) = 0;
    // One whole message into `buffer` (emptied first), which grows when the
    // message needs it.
    virtual boost::asio::awaitable<ReadOutcome> read(MessageBuffer& buffer) = 0;
    // One frame; a write that takes longer than `limit` drops the connection.
    virtual boost::asio::awaitable<Status> write(const OutgoingFrame& frame, std::chrono::milliseconds limit) = 0;
    // The close handshake; bounded by `abort_after`.
    virtual boost::asio::awaitable<void> close() = 0;
    // Drops the connection once `limit` has passed, whatever is pending then.
    virtual void abort_after(std::chrono::milliseconds limit) = 0;
    // Drops the connection at once; pending operations fail.
    virtual void abort() = 0;
    // True when bytes already received wait to be read: the next read will
    // probably not wait for the network.
    virtual bool read_ready() const = 0;
};

std::shared_ptr<RelaySocket> make_relay_socket(const boost::asio::any_io_executor& executor, bool tls);

}  // namespace lumenrift::tunnel

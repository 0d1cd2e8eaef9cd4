#pragma once
// The bytes of one TCP connection, plain or through TLS: what the WebSocket
// layers above read and write, whichever the connection is. Used on one
// serial executor; one reader and one writer may be busy at the same time.

#include "net/tls_channel.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

struct ssl_st;
struct ssl_ctx_st;

namespace lumenrift::net {

class ByteChannel {
public:
    // A client's connection, still to be made; TLS with `tls_context`
    // (the handshake to come), plain TCP without one.
    ByteChannel(const boost::asio::any_io_executor& executor, std::shared_ptr<ssl_ctx_st> tls_context, bool tls);
    // An accepted connection; over TLS, `session` is the one begun on it
    // (one reference of it is the channel's now) and `received` the
    // encrypted bytes read and not yet decrypted.
    ByteChannel(boost::asio::ip::tcp::socket socket, ssl_st* session, std::string_view received);
    ByteChannel(const ByteChannel&) = delete;
    ByteChannel& operator=(const ByteChannel&) = delete;

    boost::asio::ip::tcp::socket& socket() { return socket_; }
    // The TLS layer; null over plain TCP.
    TlsChannel* tls() { return tls_.get(); }

    // Makes the socket not block, so that writes first hand the system what
    // it takes at once, and has its reads say when they emptied it.
    boost::system::error_code prepare();
    // Some bytes into `into`; `count` says how many.
    boost::asio::awaitable<boost::system::error_code> read_some(std::span<char> into, std::size_t& count);
    // All of `bytes`.
    boost::asio::awaitable<boost::system::error_code> write_all(std::string_view bytes);
    // This side's end of the stream, then the peer's is awaited (unless the
    // stream `ended` already): closing with bytes unread would reset it.
    boost::asio::awaitable<void> end_stream(bool ended);
    // Closes the socket at once; pending operations fail.
    void close();

private:
    boost::asio::ip::tcp::socket socket_;
    std::unique_ptr<TlsChannel> tls_;
};

}  // namespace lumenrift::net

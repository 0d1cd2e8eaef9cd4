/*
 * Carries reads, writes and the end of one TCP stream either through a TLS layer or straight
 * through Asio, decided at construction by whether tls_ is set. A connected socket is prepared
 * first, then read and written; end_stream() ends it in order, while close() cuts it off.
 */
#include "net/byte_channel.hpp"

#include "net/until_empty.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>

namespace lumenrift::net {

namespace asio = boost::asio;
using boost::system::error_code;

// socket_ is declared before tls_, so it exists when the TLS layer is built on it and is destroyed
// after it.
ByteChannel::ByteChannel(const asio::any_io_executor& executor, std::shared_ptr<ssl_ctx_st> tls_context, bool tls)
    : socket_(executor), tls_(tls ? std::make_unique<TlsChannel>(socket_, std::move(tls_context)) : nullptr) {}

ByteChannel::ByteChannel(asio::ip::tcp::socket socket, ssl_st* session, std::string_view received)
    : socket_(std::move(socket)), tls_(session ? std::make_unique<TlsChannel>(socket_, session, received) : nullptr) {}

error_code ByteChannel::prepare() {
    watch_unread(socket_);
    error_code ec;
    socket_.non_blocking(true, ec);
    return ec;
}

asio::awaitable<error_code> ByteChannel::read_some(std::span<char> into, std::size_t& count) {
    if (tls_) co_return co_await tls_->read_some(into, count);
    error_code ec;
    count = co_await socket_.async_read_some(until_empty(asio::buffer(into.data(), into.size())),
                                             asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

asio::awaitable<error_code> ByteChannel::write_all(std::string_view bytes) {
    if (tls_) {
        // When sealing fails, the error is returned without a flush.
        if (const auto ec = tls_->seal(bytes)) co_return ec;
        co_return co_await tls_->flush();
    }
    error_code ec;
    co_await asio::async_write(socket_, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

asio::awaitable<void> ByteChannel::end_stream(bool ended) {
    if (tls_) {
        co_await tls_->shutdown();
        co_return;
    }
    error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    // What still comes before the peer's end is read and dropped.
    std::array<char, 4096> ignored{};
    // The peer's end arrives as an error from read_some, which stops the loop. A peer that never
    // ends its stream keeps this waiting until close() fails the read.
    while (!ec && !ended) {
        std::size_t count = 0;
        ec = co_await read_some(ignored, count);
    }
}

void ByteChannel::close() {
    error_code ignored;
    socket_.close(ignored);
}

}  // namespace lumenrift::net

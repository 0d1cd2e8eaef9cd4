/*
 * Runs TCP and UDP echo services on system-chosen loopback ports, each server with an io_context
 * and one thread that runs its handlers. Handlers re-arm themselves: accept starts the next
 * accept, and a finished echo starts the next read. The counters are atomic because tests read
 * them from another thread.
 */
#include "support/local_servers.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <memory>

namespace lumenrift::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
using boost::system::error_code;

namespace {

// One echoed connection: read, write it all back, repeat; the end of the
// other side's stream ends ours.
struct Echo : std::enable_shared_from_this<Echo> {
    explicit Echo(tcp::socket s) : socket(std::move(s)) {}

    void read() {
        // The captured self keeps the connection alive while an operation is pending; when no
        // handler holds it, the socket closes.
        socket.async_read_some(asio::buffer(buffer), [self = shared_from_this()](error_code ec, std::size_t n) {
            if (ec) {
                error_code ignored;
                self->socket.shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            // The next read waits for this write, because both use the same buffer.
            asio::async_write(self->socket, asio::buffer(self->buffer.data(), n),
                              [self](error_code write_error, std::size_t) {
                                  if (!write_error) self->read();
                              });
        });
    }

    tcp::socket socket;
    std::array<char, 65536> buffer{};
};

}  // namespace

TcpEchoServer::TcpEchoServer() : acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    // Work must be queued before the thread starts, or run() would return at once.
    accept();
    thread_ = std::thread([this] { context_.run(); });
}

TcpEchoServer::~TcpEchoServer() {
    // The thread must be joined before the members its handlers use are destroyed.
    context_.stop();
    thread_.join();
}

void TcpEchoServer::accept() {
    acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
        if (ec) return;
        ++accepted_;
        std::make_shared<Echo>(std::move(socket))->read();
        accept();
    });
}

UdpEchoServer::UdpEchoServer() : socket_(context_, {asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = socket_.local_endpoint().port();
    receive();
    thread_ = std::thread([this] { context_.run(); });
}

UdpEchoServer::~UdpEchoServer() {
    context_.stop();
    thread_.join();
}

void UdpEchoServer::receive() {
    // One buffer and one sender serve all datagrams, so the answer is sent synchronously before
    // the next receive may overwrite them.
    socket_.async_receive_from(asio::buffer(buffer_), sender_, [this](error_code ec, std::size_t n) {
        if (!ec) {
            ++received_;
            error_code ignored;
            socket_.send_to(asio::buffer(buffer_, n), sender_, 0, ignored);
        }
        receive();
    });
}

}  // namespace lumenrift::testing

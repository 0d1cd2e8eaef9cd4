#include "account/callback_listener.hpp"


#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace lumenrift::account {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t read_piece_size = 1024;
constexpr int listen_backlog = 128;
// After a failed accept (for instance when the process is out of file
// handles), so that the loop does not spin.
constexpr std::chrono::milliseconds accept_retry_pause{50};

// One accepted connection. Touched on its strand only: the socket, its
// deadline and the task that reads it share that strand.
struct CallbackConnection {
    explicit CallbackConnection(tcp::socket accepted)
        : socket(std::move(accepted)), deadline(socket.get_executor()) {}

    void close() {
        error_code ignored;
        socket.close(ignored);
    }

    tcp::socket socket;
    asio::steady_timer deadline;
    bool timed_out = false;
};

// The bytes up to and past the first "\r\n\r\n", or nothing when the
// connection ended, grew too large or ran out of time first.
asio::awaitable<std::optional<std::string>> read_head(CallbackConnection& connection) {
    std::string buffer;
    std::array<char, read_piece_size> piece{};
    for (;;) {
        error_code ec;
        const auto n = co_await connection.socket.async_read_some(asio::buffer(piece),
                                                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec || n == 0 || connection.timed_out) co_return std::nullopt;
        const auto searched = buffer.size() < 3 ? 0 : buffer.size() - 3;
        buffer.append(piece.data(), n);
        if (buffer.size() > callback_request_limit) co_return std::nullopt;
        if (buffer.find("\r\n\r\n", searched) != std::string::npos) co_return buffer;
    }
}

// `owner` keeps the acceptor alive until the loop ends.
asio::awaitable<void> accept_callbacks([[maybe_unused]] std::shared_ptr<CallbackListener> owner, tcp::acceptor& acceptor,
                                       asio::any_io_executor executor, std::chrono::milliseconds read_timeout,
                                       CallbackDelivery deliver, runtime::TaskEnd connection_end) {
    for (;;) {
        tcp::socket socket(asio::make_strand(executor));
        error_code ec;
        co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (!acceptor.is_open()) co_return;
        if (ec) {
            asio::steady_timer pause(acceptor.get_executor());
            pause.expires_after(accept_retry_pause);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        auto strand = socket.get_executor();
        asio::co_spawn(strand, handle_callback_connection(std::move(socket), read_timeout, deliver), connection_end);
    }
}

}  // namespace

Result<std::shared_ptr<CallbackListener>> CallbackListener::open(const asio::any_io_executor& executor) {
    tcp::acceptor acceptor(asio::make_strand(executor));
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(listen_backlog, ec);
    tcp::endpoint bound;
    if (!ec) bound = acceptor.local_endpoint(ec);
    if (ec) return fail(ec.message());
    return std::make_shared<CallbackListener>(executor, std::move(acceptor), bound.port());
}

void CallbackListener::start(std::chrono::milliseconds read_timeout, CallbackDelivery deliver,
                             runtime::FaultSink on_fault) {
    const auto failed = [deliver, on_fault = std::move(on_fault)](std::string line) {
        if (on_fault) on_fault(std::move(line));
        deliver(CallbackError{"unreachable"});
    };
    asio::co_spawn(acceptor_.get_executor(),
                   accept_callbacks(shared_from_this(), acceptor_, executor_, read_timeout, deliver,
                                    runtime::TaskEnd("a sign-in callback", failed)),
                   runtime::TaskEnd("the sign-in listener", failed));
}

void CallbackListener::close() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
        error_code ignored;
        self->acceptor_.close(ignored);
    });
}

asio::awaitable<void> handle_callback_connection(tcp::socket socket, std::chrono::milliseconds read_timeout,
                                                 CallbackDelivery deliver) {
    auto connection = std::make_shared<CallbackConnection>(std::move(socket));
    // Counted from the accept: a browser sends its request at once, so a
    // connection that dawdles is dropped rather than left to hold a socket.
    connection->deadline.expires_after(read_timeout);
    connection->deadline.async_wait([connection](error_code ec) {
        if (ec) return;
        connection->timed_out = true;
        connection->close();
    });
    const auto head = co_await read_head(*connection);
    connection->deadline.cancel();
    if (!head) {
        connection->close();
        co_return;
    }

    auto result = read_callback_request(*head);
    const std::string answer = result ? callback_page_answer() : std::string(callback_not_found_answer);
    error_code ec;
    co_await asio::async_write(connection->socket, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
    connection->socket.shutdown(tcp::socket::shutdown_both, ec);
    connection->close();
    // The request was whole, so its code counts even when the browser left
    // before reading the answer.
    if (result) deliver(std::move(*result));
}

}  // namespace lumenrift::account

// tunnel_servers: the local game server side of the tunnel benchmark, an echo,
// a sink and a server that stops reading, on one loopback port (chosen by the
// system, printed as "port N"). Runs until SIGINT or SIGTERM.

#include "load_protocol.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace lumenrift::bench;

namespace {

// Completion handler for the spawned coroutines: an exception that escapes one is dropped here, so
// it cannot leave context.run() and end the other connections.
void ignore_end(const std::exception_ptr&) {}

// Holds the socket by reference; it lives in the frame of serve, which awaits this coroutine to
// its end.
asio::awaitable<void> echo(tcp::socket& socket) {
    std::vector<char> buffer(65'536);
    for (;;) {
        error_code ec;
        const auto n = co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        // Writes all n bytes before the next read, so a connection never holds more than one
        // buffer, and a client that does not read its echoes soon slows its own sending.
        co_await asio::async_write(socket, asio::buffer(buffer.data(), n), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
    }
}

asio::awaitable<void> sink(tcp::socket& socket) {
    // serve has already taken the mode byte, so one byte less than the full header is left to
    // read.
    std::array<unsigned char, sink_header_size - 1> header{};
    error_code ec;
    co_await asio::async_read(socket, asio::buffer(header), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    std::uint64_t wanted = 0;
    // The length arrives lowest byte first: bytes 0, 1 and then zeros give 256. Widening before
    // the shift keeps the upper bytes, which an int could not hold.
    for (std::size_t i = 0; i < header.size(); ++i) wanted |= std::uint64_t{header[i]} << (8 * i);
    std::vector<char> buffer(262'144);
    // A length of zero skips the loop and is answered at once.
    for (std::uint64_t taken = 0; taken < wanted;) {
        taken += co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
    }
    const char done = sink_done;
    co_await asio::async_write(socket, asio::buffer(&done, 1), asio::redirect_error(asio::use_awaitable, ec));
    // Waits for the client to close, so that the answer is never cut off.
    co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
}

// Reads nothing; the agent must give up on this player by itself.
asio::awaitable<void> hold(tcp::socket& socket) {
    asio::steady_timer timer(socket.get_executor(), std::chrono::seconds(hold_seconds));
    error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> serve(tcp::socket socket) {
    error_code ec;
    // Small echoes leave at once instead of waiting to be merged, which would distort round-trip
    // times.
    socket.set_option(tcp::no_delay(true), ec);
    char mode = 0;
    co_await asio::async_read(socket, asio::buffer(&mode, 1), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // A mode that matches none of the three falls through, and the socket closes as the frame
    // ends.
    if (mode == echo_mode) co_await echo(socket);
    if (mode == sink_mode) co_await sink(socket);
    if (mode == hold_mode) co_await hold(socket);
}

asio::awaitable<void> accept_all(tcp::acceptor& acceptor, asio::io_context& context) {
    for (;;) {
        // Two threads run the context; a strand per connection keeps its handlers from running at
        // the same time.
        tcp::socket socket(asio::make_strand(context));
        error_code ec;
        co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        // Only a cancelled accept ends the loop; after any other error the next turn tries again
        // with a new socket.
        if (ec == asio::error::operation_aborted) co_return;
        if (!ec) asio::co_spawn(socket.get_executor(), serve(std::move(socket)), ignore_end);
    }
}

}  // namespace

int main(int argc, char**) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: tunnel_servers (takes no arguments)\n");
        return 2;
    }
    asio::io_context context;
    tcp::acceptor acceptor(context);
    error_code ec;
    const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(loopback.protocol(), ec);
    // Each step runs only if the one before succeeded, so ec keeps the first failure for the
    // message below.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(loopback, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::fprintf(stderr, "Could not listen on 127.0.0.1: %s\n", ec.message().c_str());
        return 1;
    }
    // Port 0 let the system choose, so the real number is known only after the bind. The flush
    // gets it to a reader on a pipe right away.
    std::printf("port %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
    std::fflush(stdout);

    asio::co_spawn(context, accept_all(acceptor, context), ignore_end);
    asio::signal_set signals(context, SIGINT, SIGTERM);
    // Stopping the context makes run() return on both threads without waiting for open
    // connections.
    signals.async_wait([&](const error_code&, int) { context.stop(); });
    std::thread second([&] { context.run(); });
    context.run();
    second.join();
    return 0;
}

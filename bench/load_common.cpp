/*
 * Holds the machinery the measurements run in. run_with_limit starts the caller's coroutine and a
 * deadline timer on one io_context, and whichever finishes first stops it. Coroutines open their
 * sockets with connect_loopback, whose first byte tells the server how to treat the connection,
 * and pattern supplies bytes to send and compare.
 */
#include "load_common.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace lumenrift::bench {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

Status run_with_limit(unsigned threads, std::chrono::seconds limit,
                      const std::function<asio::awaitable<Status>(asio::io_context&)>& task) {
    asio::io_context context;
    Status outcome = fail("did not finish within " + std::to_string(limit.count()) + " s");
    std::atomic<bool> finished{false};
    asio::steady_timer deadline(context, limit);
    deadline.async_wait([&](error_code ec) {
        if (!ec && !finished) context.stop();
    });
    asio::co_spawn(context, task(context), [&](std::exception_ptr error, Status status) {
        outcome = error ? fail("the run ended with an exception") : std::move(status);
        finished = true;
        // Without this stop the pending deadline timer would keep run() going until the limit,
        // even after a quick task.
        context.stop();
    });
    // The calling thread also runs the context, so 2 threads means one extra in the pool, and 0
    // behaves like 1.
    std::vector<std::thread> pool(threads > 1 ? threads - 1 : 0);
    for (auto& thread : pool) thread = std::thread([&] { context.run(); });
    context.run();
    for (auto& thread : pool) thread.join();
    // outcome is read only after the joins, when no handler can still be writing it.
    return finished ? outcome : Status(fail("did not finish within " + std::to_string(limit.count()) + " s"));
}

asio::awaitable<Result<tcp::socket>> connect_loopback(const asio::any_io_executor& executor, std::uint16_t port,
                                                      char mode) {
    tcp::socket socket(executor);
    error_code ec;
    co_await socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), port},
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail("connect to port " + std::to_string(port) + ": " + ec.message());
    socket.set_option(tcp::no_delay(true), ec);
    co_await asio::async_write(socket, asio::buffer(&mode, 1), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail("write to port " + std::to_string(port) + ": " + ec.message());
    co_return std::move(socket);
}

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // The fixed start makes every call yield the same sequence. It must not be 0, since shifts and
    // xors would keep it at 0.
    std::uint32_t state = 2463534242u;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace lumenrift::bench

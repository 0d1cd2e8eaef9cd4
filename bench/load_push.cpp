/*
 * Times one bulk upload to the sink: a length header, then the same 1 MiB pattern over and over,
 * then a wait for a single answer byte. Everything runs in one coroutine on one thread, each step
 * awaited before the next, and the first error ends the run without a time.
 */
#include "load_common.hpp"
#include "load_protocol.hpp"
#include "load_runs.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>

namespace lumenrift::bench {

namespace asio = boost::asio;
using boost::system::error_code;

Result<double> measure_push(std::uint16_t port, std::uint64_t bytes) {
    double elapsed = 0;
    const auto chunk = pattern(1 << 20);
    const auto run = run_with_limit(1, std::chrono::seconds(300), [&](asio::io_context& context) -> asio::awaitable<Status> {
        auto socket = co_await connect_loopback(context.get_executor(), port, sink_mode);
        if (!socket) co_return socket.failure();
        const auto start = Clock::now();
        std::array<unsigned char, sink_header_size - 1> header{};
        // Lowest byte first whatever the host's byte order: 300 goes out as 44, 1 and six zeros.
        for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<unsigned char>(bytes >> (8 * i));
        error_code ec;
        co_await asio::async_write(*socket, asio::buffer(header), asio::redirect_error(asio::use_awaitable, ec));
        for (std::uint64_t sent = 0; !ec && sent < bytes;) {
            // The last piece may be shorter: 2500000 bytes go out as 1048576, 1048576 and 402848.
            const auto n = std::min<std::uint64_t>(chunk.size(), bytes - sent);
            co_await asio::async_write(*socket, asio::buffer(chunk.data(), n), asio::redirect_error(asio::use_awaitable, ec));
            sent += n;
        }
        if (ec) co_return fail("push: " + ec.message());
        char answer = 0;
        // A finished write only means the local system took the bytes; waiting for the answer puts
        // their delivery inside the measured time.
        co_await asio::async_read(*socket, asio::buffer(&answer, 1), asio::redirect_error(asio::use_awaitable, ec));
        if (ec || answer != sink_done) co_return fail("push: the sink did not confirm: " + ec.message());
        elapsed = seconds_since(start);
        co_return Status{};
    });
    if (!run) return run.failure();
    return elapsed;
}

}  // namespace lumenrift::bench

/*
 * Measures echo latency over a single connection. Each round writes the payload, reads back the
 * same number of bytes and compares them before the next begins, so one message is under way at a
 * time. Times are collected in microseconds, then sorted after the run to pick the median and the
 * 99th percentile.
 */
#include "load_common.hpp"
#include "load_protocol.hpp"
#include "load_runs.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <vector>

namespace lumenrift::bench {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Round trips before the measured ones: connection set-up and cold caches stay out.
constexpr std::size_t warm_up = 200;

// Needs ascending, non-empty input, since size() - 1 would wrap at 0. The position is rounded
// down: for 20000 values a share of 0.99 gives 19799.01, so index 19799.
double percentile(std::vector<double>& sorted, double share) {
    const auto index = static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

}  // namespace

Result<RoundTrips> measure_round_trips(std::uint16_t port, std::size_t count, std::size_t size) {
    std::vector<double> micros;
    micros.reserve(count);
    const auto sent = pattern(size);
    const auto run = run_with_limit(1, std::chrono::seconds(300), [&](asio::io_context& context) -> asio::awaitable<Status> {
        auto socket = co_await connect_loopback(context.get_executor(), port, echo_mode);
        if (!socket) co_return socket.failure();
        std::string back(size, '\0');
        for (std::size_t i = 0; i < warm_up + count; ++i) {
            const auto start = Clock::now();
            error_code ec;
            co_await asio::async_write(*socket, asio::buffer(sent), asio::redirect_error(asio::use_awaitable, ec));
            if (!ec) co_await asio::async_read(*socket, asio::buffer(back), asio::redirect_error(asio::use_awaitable, ec));
            // i counts the warm-up too, so the first measured trip is reported as 200.
            if (ec) co_return fail("round trip " + std::to_string(i) + ": " + ec.message());
            if (back != sent) co_return fail("round trip " + std::to_string(i) + ": the echo differs");
            if (i >= warm_up) micros.push_back(seconds_since(start) * 1e6);
        }
        co_return Status{};
    });
    if (!run) return run.failure();
    std::sort(micros.begin(), micros.end());
    return RoundTrips{percentile(micros, 0.50), percentile(micros, 0.99)};
}

}  // namespace lumenrift::bench

/*
 * Opens many echo connections at once and times them until the last one ends. measure_players
 * starts one play coroutine per player, each on its own strand, and play runs write_all beside its
 * own read loop. The endings all report to one shared strand, which guards the countdown and the
 * first failure without a lock.
 */
#include "load_common.hpp"
#include "load_protocol.hpp"
#include "load_runs.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

namespace lumenrift::bench {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

void ignore_end(const std::exception_ptr&) {}

// A failed write shows as a short echo on the reading side.
asio::awaitable<void> write_all(std::shared_ptr<tcp::socket> socket, std::string_view bytes) {
    error_code ec;
    co_await asio::async_write(*socket, asio::buffer(bytes.data(), bytes.size()), asio::redirect_error(asio::use_awaitable, ec));
}

// Sends `sent` while reading the echo, comparing each piece as it comes.
asio::awaitable<Status> play(asio::any_io_executor strand, std::uint16_t port, std::string_view sent) {
    auto connected = co_await connect_loopback(strand, port, echo_mode);
    if (!connected) co_return connected.failure();
    auto socket = std::make_shared<tcp::socket>(std::move(*connected));
    // Writing and reading must overlap: if the whole payload were written first, the echo could
    // fill the buffers in both directions and block both ends. The shared pointer keeps the socket
    // alive for whichever coroutine ends last.
    asio::co_spawn(strand, write_all(socket, sent), ignore_end);
    std::vector<char> buffer(65'536);
    for (std::size_t got = 0; got < sent.size();) {
        error_code ec;
        // Never asks for more than is still due: with 1048576 bytes to come and 1000000 received,
        // want is 48576, not 65536.
        const auto want = std::min(buffer.size(), sent.size() - got);
        const auto n = co_await socket->async_read_some(asio::buffer(buffer.data(), want),
                                                        asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail("echo ended after " + std::to_string(got) + " bytes: " + ec.message());
        if (std::memcmp(buffer.data(), sent.data() + got, n) != 0)
            co_return fail("echo differs within bytes " + std::to_string(got) + ".." + std::to_string(got + n));
        got += n;
    }
    error_code ignored;
    socket->close(ignored);
    co_return Status{};
}

}  // namespace

// players must be at least 1, because the countdown that ends the wait moves only when a player
// ends. With 256 players of 1048576 bytes the pattern has 1048832 bytes, and the last view, from
// offset 255, ends at 1048831.
Result<double> measure_players(std::uint16_t port, std::size_t players, std::size_t bytes) {
    // Player k sends the shared pattern from offset k: every stream is its own.
    const auto shared = pattern(bytes + players);
    double elapsed = 0;
    const auto run = run_with_limit(2, std::chrono::seconds(600), [&](asio::io_context& context) -> asio::awaitable<Status> {
        auto strand = asio::make_strand(context);
        auto all = [&]() -> asio::awaitable<Status> {
            // This timer is not meant to expire; its cancellation is the signal that all players
            // have ended.
            asio::steady_timer all_done(strand, Clock::time_point::max());
            std::size_t remaining = players;
            Status first_failure;
            const auto start = Clock::now();
            for (std::size_t k = 0; k < players; ++k) {
                const std::string_view sent(shared.data() + k, bytes);
                auto player_strand = asio::make_strand(context);
                asio::co_spawn(player_strand, play(player_strand, port, sent),
                               asio::bind_executor(strand, [&, k](std::exception_ptr error, Status status) {
                                   if (error) status = fail("an exception");
                                   // Keeps the failure handled first, which need not be that of
                                   // the lowest k.
                                   if (!status && first_failure)
                                       first_failure = fail("player " + std::to_string(k) + ": " + status.error());
                                   if (--remaining == 0) all_done.cancel();
                               }));
            }
            error_code ec;
            co_await all_done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            elapsed = seconds_since(start);
            co_return first_failure;
        };
        // Running all() on the strand holds the completion handlers back until it waits on the
        // timer, so the last cancel cannot come before there is a wait to cancel.
        co_return co_await asio::co_spawn(strand, all(), asio::use_awaitable);
    });
    if (!run) return run.failure();
    return elapsed;
}

}  // namespace lumenrift::bench

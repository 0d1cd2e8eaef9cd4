#pragma once
// What the runs of tunnel_load share: a deadline around each run, loopback
// connections, and bytes that differ from position to position.

#include "result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace lumenrift::bench {

using Clock = std::chrono::steady_clock;

// Runs `task` on a fresh io_context served by `threads` threads. A task still
// running after `limit` fails the run; what it left behind is abandoned.
Status run_with_limit(unsigned threads, std::chrono::seconds limit,
                      const std::function<boost::asio::awaitable<Status>(boost::asio::io_context&)>& task);

// A connection to 127.0.0.1:port with Nagle off, having sent `mode` first.
boost::asio::awaitable<Result<boost::asio::ip::tcp::socket>> connect_loopback(const boost::asio::any_io_executor& executor,
                                                                               std::uint16_t port, char mode);

// `size` pseudo-random bytes; a lost, doubled or misplaced chunk shows.
std::string pattern(std::size_t size);

double seconds_since(Clock::time_point start);

}  // namespace lumenrift::bench

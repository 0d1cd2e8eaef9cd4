#pragma once
// Backpressure over a queue whose receiver says nothing when it takes an
// item: a forwarder waits while too many of its items are still untaken, so
// that a source faster than the receiver waits at the source instead of
// piling up here.

#include "sync/queue.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>

namespace lumenrift::runtime {

// Returns once `queue` holds at most `most` items not yet taken, looking
// again every few milliseconds while it holds more.
template <class T>
boost::asio::awaitable<void> wait_for_room(const QueueSender<T>& queue, std::size_t most) {
    if (queue.waiting() <= most) co_return;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (queue.waiting() > most) {
        timer.expires_after(std::chrono::milliseconds(5));
        boost::system::error_code ignored;  // cancelled only with its executor
        co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    }
}

}  // namespace lumenrift::runtime

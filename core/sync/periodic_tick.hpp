#pragma once
// A timer that feeds an inbox: one tick at once, then one per period, until
// the timer is cancelled or nobody takes the ticks any more.

#include "sync/queue.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>

namespace lumenrift {

// Run it on the timer's executor, so that cancelling the timer there is safe.
template <class Tick, class Message>
boost::asio::awaitable<void> tick_into(std::shared_ptr<boost::asio::steady_timer> timer,
                                       std::chrono::milliseconds period, QueueSender<Message> inbox) {
    for (;;) {
        if (!inbox.push(Tick{})) co_return;
        timer->expires_after(period);
        boost::system::error_code ec;
        co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec) co_return;
    }
}

}  // namespace lumenrift

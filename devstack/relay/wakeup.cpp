/*
 * Lets coroutines sleep until notify() is called, by waiting on a timer that is only ever
 * cancelled.
 */
#include "relay/wakeup.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lumenrift::devstack {

// A timer that never expires: cancelling it completes every pending wait.
struct Wakeup::Timer {
    explicit Timer(const boost::asio::any_io_executor& strand)
        : timer(strand, boost::asio::steady_timer::time_point::max()) {}
    boost::asio::steady_timer timer;
};

Wakeup::Wakeup(const boost::asio::any_io_executor& strand) : timer_(std::make_unique<Timer>(strand)) {}
Wakeup::~Wakeup() = default;

boost::asio::awaitable<void> Wakeup::wait() {
    // as_tuple delivers the cancellation as an error code; without it every wake-up would throw.
    auto [ec] = co_await timer_->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)ec;
}

// Not remembered: a wait begun afterwards sleeps until the next call.
void Wakeup::notify() { timer_->timer.cancel(); }

}  // namespace lumenrift::devstack

#include "runtime/wakeup.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lumenrift::runtime {

// A timer that never expires: cancelling it completes every pending wait.
struct Wakeup::Timer {
    explicit Timer(const boost::asio::any_io_executor& executor)
        : timer(executor, boost::asio::steady_timer::time_point::max()) {}
    boost::asio::steady_timer timer;
};

Wakeup::Wakeup(const boost::asio::any_io_executor& executor) : timer_(std::make_unique<Timer>(executor)) {}
Wakeup::~Wakeup() = default;

// Nothing of the wake-up is touched after the wait: it may be gone by then.
boost::asio::awaitable<void> Wakeup::wait() {
    ++waiting_;
    auto [ec] = co_await timer_->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)ec;
}

void Wakeup::notify() {
    if (waiting_ == 0) return;
    // Every wait pending now completes; later ones wait for the next notify.
    waiting_ = 0;
    timer_->timer.cancel();
}

}  // namespace lumenrift::runtime

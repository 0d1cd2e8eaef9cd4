#pragma once
// Wakes every coroutine waiting on it. All users share one serial executor, so a
// waiter checks its condition and starts waiting without anything running in
// between; a notify with nobody waiting is simply lost.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

namespace lumenrift::runtime {

class Wakeup {
public:
    explicit Wakeup(const boost::asio::any_io_executor& executor);
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Returns at the next notify(); callers re-check their condition.
    boost::asio::awaitable<void> wait();
    // Costs nothing when nobody waits, so it may be called for every item.
    void notify();

private:
    struct Timer;
    std::unique_ptr<Timer> timer_;
    unsigned waiting_ = 0;
};

}  // namespace lumenrift::runtime

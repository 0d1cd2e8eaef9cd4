/*
 * Calls a callback when SIGINT or SIGTERM arrives, at most once per watch, through the executor
 * instead of inside a signal handler.
 */
#include "platform/interrupt.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <utility>

namespace lumenrift::platform {

struct InterruptWatch::State {
    explicit State(const boost::asio::any_io_executor& executor) : signals(executor, SIGINT, SIGTERM) {}
    boost::asio::signal_set signals;
};

InterruptWatch::InterruptWatch(boost::asio::any_io_executor executor, std::function<void()> on_interrupt)
    : state_(std::make_shared<State>(executor)) {
    state_->signals.async_wait([on_interrupt = std::move(on_interrupt)](boost::system::error_code ec, int) {
        // Cancelling in the destructor completes the wait with an error, which must not count as
        // an interrupt.
        if (!ec) on_interrupt();
    });
}

InterruptWatch::~InterruptWatch() {
    boost::system::error_code ignored;
    state_->signals.cancel(ignored);
}

}  // namespace lumenrift::platform

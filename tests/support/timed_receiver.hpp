#pragma once
// A queue's receiving end for a plain thread, with a time limit on each pop:
// the pop runs on a private io_context, and one still pending when the time
// is up stays pending for the next call, since a pop cannot be cancelled.

#include "result.hpp"
#include "support/run_until.hpp"
#include "sync/queue.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace lumenrift::testing {

template <class T>
class TimedReceiver {
public:
    explicit TimedReceiver(QueueReceiver<T> receiver) : receiver_(std::move(receiver)) {}
    TimedReceiver(const TimedReceiver&) = delete;
    TimedReceiver& operator=(const TimedReceiver&) = delete;

    // The next item, or nullopt once the queue is closed and drained; a
    // failure when neither came within `limit`.
    Result<std::optional<T>> pop_within(std::chrono::milliseconds limit) {
        if (!popping_ && !popped_) {
            popping_ = true;
            receiver_.async_pop(boost::asio::bind_executor(context_, [this](std::optional<T> item) {
                popping_ = false;
                popped_.emplace(std::move(item));
            }));
        }
        run_until(context_, [this] { return popped_.has_value(); }, limit);
        if (!popped_) return fail("nothing came within " + std::to_string(limit.count()) + " ms");
        return *std::exchange(popped_, std::nullopt);
    }

private:
    boost::asio::io_context context_;
    // Never out of work: the last work of a pop that another thread completes
    // may end there, and the stop that follows could come after the next
    // call's restart and end its wait at once.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> busy_{context_.get_executor()};
    // After the context: a pop still pending when this goes completes there,
    // unrun, before the context goes.
    QueueReceiver<T> receiver_;
    bool popping_ = false;
    std::optional<std::optional<T>> popped_;
};

}  // namespace lumenrift::testing

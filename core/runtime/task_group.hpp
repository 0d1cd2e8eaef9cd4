#pragma once
// The tasks an owner starts beside itself: each may run on any executor, and
// the owner awaits them all before it returns, so that none outlives what it
// uses. The owner first tells them to end (a timer cancelled, a queue closed,
// requests cancelled); wait() then returns once the last one has.

#include "runtime/wakeup.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <cstddef>
#include <exception>
#include <memory>
#include <utility>

namespace lumenrift::runtime {

class TaskGroup {
public:
    // `owner` is the owner's serial executor: the count lives there.
    explicit TaskGroup(const boost::asio::any_io_executor& owner) : state_(std::make_shared<State>(owner)) {}
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts `task` on `where`; `end` gets the task's end as co_spawn gives
    // it (a runtime::TaskEnd, say), before the task counts as ended. Call it
    // on the owner's executor.
    template <class Executor, class Value, class End>
    void spawn(const Executor& where, boost::asio::awaitable<Value> task, End end) {
        ++state_->running;
        boost::asio::co_spawn(where, std::move(task),
                              [state = state_, end = std::move(end)](std::exception_ptr fault, auto&&... value) mutable {
                                  end(fault, std::forward<decltype(value)>(value)...);
                                  boost::asio::post(state->owner, [state] {
                                      if (--state->running == 0) state->ended.notify();
                                  });
                              });
    }

    // Started and not ended yet.
    std::size_t running() const { return state_->running; }

    // Returns once every task started has ended. On the owner's executor.
    boost::asio::awaitable<void> wait() {
        const auto state = state_;
        while (state->running > 0) co_await state->ended.wait();
    }

private:
    struct State {
        explicit State(const boost::asio::any_io_executor& executor) : owner(executor), ended(executor) {}
        boost::asio::any_io_executor owner;
        Wakeup ended;
        std::size_t running = 0;
    };
    // Shared with the ends in flight, which touch it after the owner's last wait.
    std::shared_ptr<State> state_;
};

}  // namespace lumenrift::runtime

#pragma once
// A value that is set once and that any number of coroutines, on any
// executors, can wait for: each waiter gets its own copy.
//
//   auto outcome = std::make_shared<OnceValue<Outcome>>();
//   auto got = co_await outcome->async_wait(use_awaitable);  // any number of waiters
//   outcome->set(value);                                      // any thread; the first value stays
//
// A waiter is an outstanding operation of its executor until the value
// arrives, like a pending socket read; it cannot be cancelled on its own.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace lumenrift {

template <class T>
class OnceValue {
public:
    using Signature = void(T);

    // False, leaving the first value in place, when a value was already set.
    bool set(T value) {
        std::vector<Waiter> waiters;
        {
            const std::lock_guard lock(mutex_);
            if (value_) return false;
            value_.emplace(std::move(value));
            waiters.swap(waiters_);
        }
        // value_ never changes again, so it is read without the lock from here on.
        for (auto& waiter : waiters) complete(std::move(waiter), *value_);
        return true;
    }

    std::optional<T> value() const {
        const std::lock_guard lock(mutex_);
        return value_;
    }

    // Completes with a copy of the value, at once when it is already set. The
    // handler always runs through its associated executor, never inside this
    // call or inside set().
    template <boost::asio::completion_token_for<Signature> Token>
    auto async_wait(Token&& token) {
        return boost::asio::async_initiate<Token, Signature>(
            [this](auto handler) {
                auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                                boost::asio::execution::outstanding_work.tracked);
                Waiter waiter{std::move(handler), std::move(work)};
                {
                    const std::lock_guard lock(mutex_);
                    if (!value_) {
                        waiters_.push_back(std::move(waiter));
                        return;
                    }
                }
                complete(std::move(waiter), *value_);
            },
            token);
    }

private:
    struct Waiter {
        boost::asio::any_completion_handler<Signature> handler;
        boost::asio::any_io_executor work;  // keeps the handler's executor busy until completion
    };

    static void complete(Waiter waiter, T value) {
        auto executor = waiter.work;
        boost::asio::post(executor, [waiter = std::move(waiter), value = std::move(value)]() mutable {
            std::move(waiter.handler)(std::move(value));
        });
    }

    mutable std::mutex mutex_;
    std::optional<T> value_;
    std::vector<Waiter> waiters_;
};

}  // namespace lumenrift

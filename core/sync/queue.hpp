#pragma once
// An unbounded multi-producer, single-consumer queue that a coroutine can wait
// on. Memory is bounded by whoever feeds it, not by a capacity.
//
//   auto [sender, receiver] = make_queue<Frame>();
//   sender.push(frame);                                    // any thread
//   auto next = co_await receiver.async_pop(use_awaitable); // nullopt: closed and drained
//
// Closing keeps what is already queued: the receiver gets every item, then
// nullopt. The queue closes when any sender calls close() or when the last
// sender is destroyed. Once the receiver is destroyed, pushes are refused.
//
// A waiting pop is an outstanding operation of its executor (as a socket read
// would be), so its io_context keeps running until the pop completes. Close
// the queue before the io_context goes away. A pop cannot be cancelled on its
// own: closing the queue is how a waiting task is told to finish.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include <cassert>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lumenrift {

template <class T>
class QueueReceiver;

template <class T>
class Queue {
public:
    using Signature = void(std::optional<T>);

    // False, dropping the item, when the queue is closed or nobody receives.
    bool push(T item) {
        std::optional<Waiter> waiter;
        {
            const std::lock_guard lock(mutex_);
            if (closed_ || receiver_gone_) return false;
            if (!waiter_) {
                items_.push_back(std::move(item));
                return true;
            }
            // A waiting pop implies an empty deque: the item goes straight to it.
            waiter.swap(waiter_);
        }
        complete(std::move(*waiter), std::move(item));
        return true;
    }

    void close() {
        std::optional<Waiter> waiter;
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
            waiter.swap(waiter_);
        }
        if (waiter) complete(std::move(*waiter), std::nullopt);
    }

    // Items queued and not yet taken.
    std::size_t waiting() {
        const std::lock_guard lock(mutex_);
        return items_.size();
    }

    // The next item if one is queued now; never waits.
    std::optional<T> try_pop() {
        const std::lock_guard lock(mutex_);
        return take_front();
    }

    // Completes with the next item, or nullopt once the queue is closed and
    // drained. One pop at a time (single consumer). The handler always runs
    // through its associated executor, never inside this call.
    template <boost::asio::completion_token_for<Signature> Token>
    auto async_pop(Token&& token) {
        return boost::asio::async_initiate<Token, Signature>(
            [this](auto handler) {
                auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                                boost::asio::execution::outstanding_work.tracked);
                Waiter waiter{std::move(handler), std::move(work)};
                std::optional<T> ready;
                {
                    const std::lock_guard lock(mutex_);
                    assert(!waiter_ && "a queue has a single consumer");
                    if (!items_.empty() || closed_) {
                        ready = take_front();
                    } else {
                        waiter_.emplace(std::move(waiter));
                        return;
                    }
                }
                complete(std::move(waiter), std::move(ready));
            },
            token);
    }

private:
    friend class QueueReceiver<T>;

    // Called once, when the receiver goes away.
    void drop_receiver() {
        std::deque<T> dropped;
        std::optional<Waiter> waiter;
        {
            const std::lock_guard lock(mutex_);
            receiver_gone_ = true;
            dropped.swap(items_);
            waiter.swap(waiter_);
        }
        // Items and a stray waiter are destroyed or completed outside the lock:
        // either may own anything, including the last reference to this queue.
        if (waiter) complete(std::move(*waiter), std::nullopt);
    }

    struct Waiter {
        boost::asio::any_completion_handler<Signature> handler;
        boost::asio::any_io_executor work;  // keeps the handler's executor busy until completion
    };

    std::optional<T> take_front() {
        if (items_.empty()) return std::nullopt;
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        return item;
    }

    // The handler's own work guard goes with it: the pushing thread keeps no
    // hold on the consumer's context, which may be gone once the handler ran.
    static void complete(Waiter waiter, std::optional<T> value) {
        const auto executor = boost::asio::prefer(waiter.work, boost::asio::execution::outstanding_work.untracked);
        boost::asio::post(executor, [waiter = std::move(waiter), value = std::move(value)]() mutable {
            std::move(waiter.handler)(std::move(value));
        });
    }

    std::mutex mutex_;
    std::deque<T> items_;
    std::optional<Waiter> waiter_;
    bool closed_ = false;
    bool receiver_gone_ = false;
};

namespace detail {

// Shared by all copies of one sender; the last copy to go closes the queue.
template <class T>
struct SenderLife {
    explicit SenderLife(std::shared_ptr<Queue<T>> q) : queue(std::move(q)) {}
    SenderLife(const SenderLife&) = delete;
    SenderLife& operator=(const SenderLife&) = delete;
    ~SenderLife() {
        if (queue) queue->close();
    }

    std::shared_ptr<Queue<T>> queue;
};

}  // namespace detail

template <class T>
class QueueSender {
public:
    // An unconnected sender: every push fails.
    QueueSender() = default;
    explicit QueueSender(std::shared_ptr<Queue<T>> queue)
        : life_(std::make_shared<detail::SenderLife<T>>(std::move(queue))) {}

    bool push(T item) const { return life_ && life_->queue->push(std::move(item)); }
    // Items the receiver has not taken yet.
    std::size_t waiting() const { return life_ ? life_->queue->waiting() : 0; }
    void close() const {
        if (life_) life_->queue->close();
    }

private:
    std::shared_ptr<detail::SenderLife<T>> life_;
};

template <class T>
class QueueReceiver {
public:
    explicit QueueReceiver(std::shared_ptr<Queue<T>> queue) : queue_(std::move(queue)) {}
    QueueReceiver(QueueReceiver&& other) noexcept = default;
    QueueReceiver& operator=(QueueReceiver&& other) noexcept {
        if (this != &other) {
            release();
            queue_ = std::move(other.queue_);
        }
        return *this;
    }
    QueueReceiver(const QueueReceiver&) = delete;
    QueueReceiver& operator=(const QueueReceiver&) = delete;
    ~QueueReceiver() { release(); }

    template <boost::asio::completion_token_for<typename Queue<T>::Signature> Token>
    auto async_pop(Token&& token) {
        return queue_->async_pop(std::forward<Token>(token));
    }
    std::optional<T> try_pop() { return queue_->try_pop(); }

private:
    void release() {
        if (queue_) std::exchange(queue_, nullptr)->drop_receiver();
    }

    std::shared_ptr<Queue<T>> queue_;
};

template <class T>
struct QueueEnds {
    QueueSender<T> sender;
    QueueReceiver<T> receiver;
};

template <class T>
QueueEnds<T> make_queue() {
    auto queue = std::make_shared<Queue<T>>();
    return QueueEnds<T>{QueueSender<T>(queue), QueueReceiver<T>(queue)};
}

}  // namespace lumenrift

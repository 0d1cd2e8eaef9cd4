#include "runtime/worker_contexts.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <algorithm>

namespace lumenrift::runtime {

WorkerContexts::WorkerContexts(unsigned count) {
    std::vector<boost::asio::any_io_executor> executors;
    for (unsigned i = 0; i < std::max(1u, count); ++i) {
        contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
        executors.push_back(contexts_.back()->get_executor());
    }
    // Only the others wait for work: the first returns once stopped.
    for (std::size_t i = 1; i < contexts_.size(); ++i) guards_.push_back(boost::asio::make_work_guard(*contexts_[i]));
    placer_ = std::make_unique<ConnectionPlacer>(std::move(executors));
}

WorkerContexts::~WorkerContexts() { (void)end(); }

bool WorkerContexts::end() {
    stop();
    // Handlers posted by one context's last work to another that had already
    // returned still run, so that what they complete ends as it would have.
    for (bool ran = true; ran;) {
        ran = false;
        for (auto& context : contexts_) {
            context->restart();
            ran = context->poll() > 0 || ran;
        }
    }
    // A context left with no work stops by itself in poll().
    return std::all_of(contexts_.begin(), contexts_.end(), [](const auto& context) { return context->stopped(); });
}

void WorkerContexts::start_threads() {
    for (std::size_t i = threads_.size() + 1; i < contexts_.size(); ++i) {
        threads_.emplace_back([this, context = contexts_[i].get()] {
            context->run();
            const std::lock_guard lock(mutex_);
            ++threads_ended_;
            thread_ended_.notify_all();
        });
    }
}

bool WorkerContexts::finish(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    guards_.clear();
    auto& caller = first();
    caller.restart();
    caller.run_until(deadline);
    // Returned before the deadline: it ran out of work, which stops it.
    bool ended = caller.stopped();
    {
        std::unique_lock lock(mutex_);
        ended = thread_ended_.wait_until(lock, deadline, [this] { return threads_ended_ == threads_.size(); }) && ended;
    }
    stop();
    return ended;
}

void WorkerContexts::stop() {
    for (auto& context : contexts_) context->stop();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    guards_.clear();
}

}  // namespace lumenrift::runtime

#pragma once
// The runtime's worker threads: one io_context each, the first run by the
// thread that made them, and a placer that spreads new connections across
// all of them.

#include "runtime/connection_placer.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumenrift::runtime {

class WorkerContexts {
public:
    // `count` contexts (at least one).
    explicit WorkerContexts(unsigned count);
    // Stops and joins what still runs, then destroys the contexts.
    ~WorkerContexts();
    WorkerContexts(const WorkerContexts&) = delete;
    WorkerContexts& operator=(const WorkerContexts&) = delete;

    // Run by the caller; the others run on threads of their own.
    boost::asio::io_context& first() { return *contexts_.front(); }
    // Places new connections on the contexts in turn.
    ConnectionPlacer& placer() { return *placer_; }

    // Starts one thread for each context but the first. May throw
    // std::system_error when the system refuses a thread.
    void start_threads();
    // The end of the command, on the caller's thread once `first` has
    // returned: every context runs until its work has ended, for at most
    // `limit`, then all are stopped and the threads joined. True when all
    // work ended by itself.
    bool finish(std::chrono::milliseconds limit);
    // The end of a command whose task has awaited all its work, once `first`
    // has returned: every context is stopped at once and the threads joined,
    // then what was posted and is ready runs. True when no work was left.
    bool end();
    // Stops every context and joins the threads. Idempotent.
    void stop();

private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::unique_ptr<ConnectionPlacer> placer_;
    std::vector<Guard> guards_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable thread_ended_;
    std::size_t threads_ended_ = 0;  // guarded by mutex_
};

}  // namespace lumenrift::runtime

#pragma once
// The runtime's worker threads: one io_context each, the first run by the
// thread that made them, and new connections spread across all of them.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>
#include <vector>

namespace lumenrift::runtime {

class WorkerContexts {
public:
    // `count` contexts (at least one), listed for new connections.
    explicit WorkerContexts(unsigned count);
    ~WorkerContexts();
    WorkerContexts(const WorkerContexts&) = delete;
    WorkerContexts& operator=(const WorkerContexts&) = delete;

    // Run by the caller; the others run on threads of their own.
    boost::asio::io_context& first() { return *contexts_.front(); }

    // Starts one thread for each context but the first. May throw
    // std::system_error when the system refuses a thread.
    void start_threads();
    // Stops every context and joins the threads. Idempotent.
    void stop();

private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    std::vector<boost::asio::io_context*> contexts_;  // never destroyed, see the constructor
    std::vector<Guard> guards_;
    std::vector<std::thread> threads_;
};

}  // namespace lumenrift::runtime

#include "runtime/worker_contexts.hpp"

#include "runtime/connection_executor.hpp"
#include "runtime/kept_for_process.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <algorithm>

namespace lumenrift::runtime {

WorkerContexts::WorkerContexts(unsigned count) {
    // The contexts are never destroyed: a thread outside the runtime (the
    // reader of standard input, a blocking request) may still hand one a
    // handler on the way out, and a stopped context takes that quietly where
    // a destroyed one would not.
    std::vector<boost::asio::any_io_executor> executors;
    for (unsigned i = 0; i < std::max(1u, count); ++i) {
        contexts_.push_back(&make_kept_for_process<boost::asio::io_context>(1));
        executors.push_back(contexts_.back()->get_executor());
    }
    // Only the others wait for work: the first returns once stopped.
    for (std::size_t i = 1; i < contexts_.size(); ++i) guards_.push_back(boost::asio::make_work_guard(*contexts_[i]));
    place_connections_on(std::move(executors));
}

WorkerContexts::~WorkerContexts() { stop(); }

void WorkerContexts::start_threads() {
    for (std::size_t i = threads_.size() + 1; i < contexts_.size(); ++i) {
        threads_.emplace_back([context = contexts_[i]] { context->run(); });
    }
}

void WorkerContexts::stop() {
    place_connections_on({});
    for (auto* context : contexts_) context->stop();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    guards_.clear();
}

}  // namespace lumenrift::runtime

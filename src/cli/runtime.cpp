#include "cli/runtime.hpp"

#include "runtime/kept_for_process.hpp"
#include "runtime/worker_contexts.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

namespace lumenrift::cli {

namespace {

// Blocking work waits here: region probes, file protection and status
// reports, several of which may wait on a slow service at once.
constexpr unsigned blocking_threads = 16;

}  // namespace

Status run_on_runtime(const TopLevelTask& task) {
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    runtime::WorkerContexts contexts(workers);
    auto& context = contexts.first();
    boost::asio::thread_pool* blocking_pool = nullptr;
    try {
        // Never joined: a blocking request still in flight when the command
        // ends must not hold up the exit.
        blocking_pool = &runtime::make_kept_for_process<boost::asio::thread_pool>(std::max(blocking_threads, workers));
        Status outcome = fail("The command ended unexpectedly.");
        boost::asio::co_spawn(context, task(*blocking_pool), [&](std::exception_ptr error, Status result) {
            if (!error) outcome = std::move(result);
            context.stop();
        });
        contexts.start_threads();
        context.run();
        contexts.stop();
        blocking_pool->stop();
        return outcome;
    } catch (const std::system_error& error) {
        contexts.stop();
        if (blocking_pool) blocking_pool->stop();
        return fail(error.what());
    }
}

}  // namespace lumenrift::cli

#include "cli/runtime.hpp"

#include "runtime/worker_contexts.hpp"
#include "share/event_stream.hpp"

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
    try {
        // Declared first, so that it is destroyed after the contexts its
        // work completes on.
        boost::asio::thread_pool blocking_pool(std::max(blocking_threads, workers));
        runtime::WorkerContexts contexts(workers);
        auto& context = contexts.first();
        Status outcome = fail("The command ended unexpectedly.");
        boost::asio::co_spawn(context, task(blocking_pool, contexts.placer()), [&](std::exception_ptr error, Status result) {
            if (!error) outcome = std::move(result);
            context.stop();
        });
        contexts.start_threads();
        context.run();
        // The task awaits everything it starts: nothing is left to wait for.
        const bool ended = contexts.end();
        blocking_pool.join();
        if (!ended) share::write_stderr_line("Some of the work of this command did not end in time.");
        return outcome;
    } catch (const std::system_error& error) {
        return fail(error.what());
    }
}

}  // namespace lumenrift::cli

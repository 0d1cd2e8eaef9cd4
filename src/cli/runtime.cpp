#include "cli/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace lumenrift::cli {

namespace {

// Blocking work waits here: region probes, file protection and status
// reports, several of which may wait on a slow service at once.
constexpr unsigned blocking_threads = 16;

}  // namespace

Status run_on_runtime(const TopLevelTask& task) {
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    // Never destroyed either: a thread outside the runtime (the reader of
    // standard input) may still hand it a line on the way out, and a stopped
    // context takes that quietly where a destroyed one would not.
    static std::vector<boost::asio::io_context*> contexts;
    auto& context = *contexts.emplace_back(new boost::asio::io_context(static_cast<int>(workers)));
    std::vector<std::thread> threads;
    boost::asio::thread_pool* blocking_pool = nullptr;
    try {
        // Never joined: a blocking request still in flight when the command
        // ends must not hold up the exit.
        blocking_pool = new boost::asio::thread_pool(std::max(blocking_threads, workers));
        Status outcome = fail("The command ended unexpectedly.");
        boost::asio::co_spawn(context, task(*blocking_pool), [&](std::exception_ptr error, Status result) {
            if (!error) outcome = std::move(result);
            context.stop();
        });
        for (unsigned i = 1; i < workers; ++i) threads.emplace_back([&context] { context.run(); });
        context.run();
        for (auto& thread : threads) thread.join();
        blocking_pool->stop();
        return outcome;
    } catch (const std::system_error& error) {
        context.stop();
        for (auto& thread : threads) thread.join();
        if (blocking_pool) blocking_pool->stop();
        return fail(error.what());
    }
}

}  // namespace lumenrift::cli

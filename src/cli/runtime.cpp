#include "cli/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

namespace lumenrift::cli {

Status run_on_runtime(const TopLevelTask& task) {
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    boost::asio::io_context context(static_cast<int>(workers));
    // Never joined: a blocking request still in flight when the command ends
    // must not hold up the exit.
    auto* blocking_pool = new boost::asio::thread_pool(std::max(2u, workers));
    Status outcome = fail("The command ended unexpectedly.");
    boost::asio::co_spawn(context, task(*blocking_pool), [&](std::exception_ptr error, Status result) {
        if (!error) outcome = std::move(result);
        context.stop();
    });
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers; ++i) threads.emplace_back([&context] { context.run(); });
    context.run();
    for (auto& thread : threads) thread.join();
    blocking_pool->stop();
    return outcome;
}

}  // namespace lumenrift::cli

#include "runtime/connection_executor.hpp"
#include "runtime/worker_contexts.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace lumenrift::runtime {
namespace {

namespace asio = boost::asio;

// The thread that runs a handler posted to `executor`.
std::thread::id thread_of(const asio::any_io_executor& executor) {
    std::promise<std::thread::id> ran;
    asio::post(executor, [&ran] { ran.set_value(std::this_thread::get_id()); });
    return ran.get_future().get();
}

TEST(WorkerContexts, NewConnectionsTakeEachContextInTurnAndStayOnItsThread) {
    WorkerContexts workers(3);
    auto guard = asio::make_work_guard(workers.first());
    workers.start_threads();
    std::thread first([&workers] { workers.first().run(); });

    std::vector<asio::any_io_executor> executors;
    for (int i = 0; i < 6; ++i) executors.push_back(workers.placer().next());
    std::vector<std::thread::id> threads;
    for (const auto& executor : executors) threads.push_back(thread_of(executor));
    // Three threads, each connection bound to one: the same one on every use.
    EXPECT_EQ(std::set<std::thread::id>(threads.begin(), threads.end()).size(), 3u);
    for (std::size_t i = 0; i < executors.size(); ++i) {
        EXPECT_EQ(threads[i], threads[(i + 3) % 6]) << "connection " << i;
        for (int again = 0; again < 5; ++again) EXPECT_EQ(thread_of(executors[i]), threads[i]);
    }
    EXPECT_NE(threads[0], std::this_thread::get_id());

    guard.reset();
    workers.stop();
    first.join();
}

TEST(WorkerContexts, WithNoContextsListedAConnectionRunsOnTheGivenExecutor) {
    {
        // Worker contexts list themselves nowhere: their placer is passed in.
        WorkerContexts workers(2);
        workers.stop();
    }
    asio::io_context context;
    const auto executor = connection_executor(context.get_executor());
    bool ran = false;
    asio::post(executor, [&ran] { ran = true; });
    EXPECT_EQ(context.run(), 1u);
    EXPECT_TRUE(ran);
}

// The end of a command: nothing waits for work still there, and the end says
// whether there was any; what was posted and is ready still runs.
TEST(WorkerContexts, TheEndRunsWhatIsReadyAndSaysWhetherWorkWasLeft) {
    {
        SCOPED_TRACE("all work ended");
        WorkerContexts workers(2);
        workers.start_threads();
        workers.first().run();
        EXPECT_TRUE(workers.end());
    }
    {
        SCOPED_TRACE("a handler posted and not run yet");
        WorkerContexts workers(2);
        bool ran = false;
        asio::post(workers.first(), [&ran] { ran = true; });
        EXPECT_TRUE(workers.end());
        EXPECT_TRUE(ran);
    }
    {
        SCOPED_TRACE("a wait still pending on another context");
        WorkerContexts workers(2);
        // Goes before the contexts: its cancelled wait completes as they go.
        asio::steady_timer timer(workers.placer().executors().back(), std::chrono::hours(1));
        timer.async_wait([](boost::system::error_code) {});
        workers.start_threads();
        workers.first().run();
        EXPECT_FALSE(workers.end());
    }
}

}  // namespace
}  // namespace lumenrift::runtime

// An owner's tasks beside it: wait() returns only once every one of them has
// ended, wherever it ran, and each end is told before it counts as ended.

#include "runtime/task_group.hpp"
#include "sync/queue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumenrift::runtime {
namespace {

namespace asio = boost::asio;

// Ends when its queue closes; counts the items it took.
asio::awaitable<int> take_until_closed(QueueReceiver<int> items) {
    int taken = 0;
    for (;;) {
        const auto item = co_await items.async_pop(asio::use_awaitable);
        if (!item) co_return taken;
        ++taken;
    }
}

asio::awaitable<void> throw_at_once() {
    throw std::runtime_error("boom");
    co_return;
}

TEST(TaskGroup, WaitReturnsOnlyOnceEveryTaskHasEndedWhereverItRan) {
    asio::io_context owner;
    asio::thread_pool elsewhere(1);
    TaskGroup tasks(owner.get_executor());
    std::vector<std::string> ends;  // on the owner's thread only
    const auto tell = [&](std::string what) {
        return [&ends, what, executor = owner.get_executor()](std::exception_ptr fault, auto&&...) {
            asio::post(executor, [&ends, what, fault] { ends.push_back(what + (fault ? " failed" : "")); });
        };
    };
    auto here = make_queue<int>();
    auto there = make_queue<int>();
    tasks.spawn(owner.get_executor(), take_until_closed(std::move(here.receiver)), tell("here"));
    tasks.spawn(elsewhere.get_executor(), take_until_closed(std::move(there.receiver)), tell("there"));
    tasks.spawn(owner.get_executor(), throw_at_once(), tell("thrower"));
    EXPECT_EQ(tasks.running(), 3u);

    bool waited = false;
    std::vector<std::string> ends_at_wait;
    asio::co_spawn(
        owner,
        [&]() -> asio::awaitable<void> {
            co_await tasks.wait();
            waited = true;
            ends_at_wait = ends;
        },
        asio::detached);
    // The owner's queue keeps it busy: run what is ready, then close one queue
    // after the other; the wait ends only after the second.
    owner.poll();
    EXPECT_FALSE(waited) << "two tasks still run";
    here.sender.push(1);
    here.sender.close();
    owner.poll();
    EXPECT_FALSE(waited) << "the task on the pool still runs";
    there.sender.close();
    owner.run();
    elsewhere.join();

    EXPECT_TRUE(waited);
    EXPECT_EQ(tasks.running(), 0u);
    std::sort(ends_at_wait.begin(), ends_at_wait.end());
    EXPECT_EQ(ends_at_wait, (std::vector<std::string>{"here", "there", "thrower failed"}))
        << "every end is told before the wait returns";
}

TEST(TaskGroup, WaitWithNothingStartedReturnsAtOnce) {
    asio::io_context owner;
    TaskGroup tasks(owner.get_executor());
    bool waited = false;
    asio::co_spawn(
        owner,
        [&]() -> asio::awaitable<void> {
            co_await tasks.wait();
            waited = true;
        },
        asio::detached);
    owner.run();
    EXPECT_TRUE(waited);
}

}  // namespace
}  // namespace lumenrift::runtime

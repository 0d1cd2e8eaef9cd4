/*
 * Exercises a value that can be set once and awaited by many coroutines. The first test parks
 * waiters on two io_contexts run by different threads, sets the value from a third thread, and
 * checks that each waiter resumes on the thread of its own context. The second sets the value
 * before anyone waits, and the result still arrives through the waiter's executor.
 */
#include "sync/once_value.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace lumenrift {
namespace {

using boost::asio::awaitable;
using boost::asio::use_awaitable;

// The coroutine keeps references, so the value and both output slots have to outlive it.
awaitable<void> wait_for(OnceValue<std::string>& value, std::string& got, std::thread::id& resumed_on) {
    got = co_await value.async_wait(use_awaitable);
    resumed_on = std::this_thread::get_id();
}

TEST(OnceValue, EveryWaiterOnEveryExecutorGetsTheFirstValue) {
    OnceValue<std::string> value;
    boost::asio::io_context first;
    boost::asio::io_context second;
    // Sized up front: the coroutines hold references to the elements, which a later growth of the
    // vector would invalidate.
    std::vector<std::string> got(3);
    std::vector<std::thread::id> resumed_on(3);
    boost::asio::co_spawn(first, wait_for(value, got[0], resumed_on[0]), boost::asio::detached);
    boost::asio::co_spawn(first, wait_for(value, got[1], resumed_on[1]), boost::asio::detached);
    boost::asio::co_spawn(second, wait_for(value, got[2], resumed_on[2]), boost::asio::detached);
    // poll() runs what is ready and returns, which takes each coroutine as far as its wait without
    // blocking the test.
    first.poll();
    second.poll();  // all three now wait
    ASSERT_EQ(got, (std::vector<std::string>{"", "", ""}));

    // Waiters keep their io_contexts busy until the value comes.
    std::thread second_runner([&] { second.run(); });
    // Read before the join, because a joined std::thread no longer reports the id of the thread it
    // ran.
    const auto second_thread = second_runner.get_id();
    std::thread setter([&] {
        EXPECT_TRUE(value.set("outcome"));
        EXPECT_FALSE(value.set("later"));
    });
    first.run();
    setter.join();
    second_runner.join();

    EXPECT_EQ(got, (std::vector<std::string>{"outcome", "outcome", "outcome"}));
    EXPECT_EQ(resumed_on[0], std::this_thread::get_id());
    EXPECT_EQ(resumed_on[1], std::this_thread::get_id());
    EXPECT_EQ(resumed_on[2], second_thread);
    EXPECT_EQ(value.value(), "outcome");
}

TEST(OnceValue, AWaiterAfterTheValueGetsItThroughItsExecutor) {
    OnceValue<std::string> value;
    EXPECT_EQ(value.value(), std::nullopt);
    ASSERT_TRUE(value.set("done"));
    boost::asio::io_context context;
    std::string got;
    std::thread::id resumed_on;
    boost::asio::co_spawn(context, wait_for(value, got, resumed_on), boost::asio::detached);
    // co_spawn has only queued the coroutine; nothing runs before run(), even though the value is
    // already there.
    EXPECT_EQ(got, "");
    context.run();
    EXPECT_EQ(got, "done");
}

}  // namespace
}  // namespace lumenrift

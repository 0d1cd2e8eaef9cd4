#include "sync/queue.hpp"

#include "runtime/queue_room.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace lumenrift {
namespace {

using boost::asio::awaitable;
using boost::asio::use_awaitable;

// Pops until the queue reports closed-and-drained, keeping what arrived.
awaitable<void> drain(QueueReceiver<int>& receiver, std::vector<int>& out, std::thread::id& resumed_on) {
    // The loop tests whether an item is present, not its value, so an item of 0 would not end it.
    while (auto item = co_await receiver.async_pop(use_awaitable)) {
        resumed_on = std::this_thread::get_id();
        out.push_back(*item);
    }
    // Noted once more at the end, so the thread is known even when no item came.
    resumed_on = std::this_thread::get_id();
}

TEST(Queue, WaitingPopIsWokenByPushFromAnotherThreadAndResumesOnItsExecutor) {
    boost::asio::io_context io;
    auto [sender, receiver] = make_queue<int>();
    std::vector<int> got;
    std::thread::id resumed_on;
    boost::asio::co_spawn(io, drain(receiver, got, resumed_on), boost::asio::detached);

    io.poll();  // the coroutine is now parked in async_pop with nothing queued
    ASSERT_TRUE(got.empty());

    // The sender is moved, not copied: one left alive in the test would keep the queue open, the
    // coroutine would wait on and run() would never return.
    std::thread producer([sender = std::move(sender)] {
        EXPECT_TRUE(sender.push(7));
        EXPECT_TRUE(sender.push(8));
    });  // the producer's sender is the last one: the queue closes when it ends

    io.run();  // returns once the coroutine has finished
    producer.join();

    EXPECT_EQ(got, (std::vector<int>{7, 8}));
    EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

TEST(Queue, CloseDeliversQueuedItemsThenNullopt) {
    boost::asio::io_context io;
    auto [sender, receiver] = make_queue<int>();
    ASSERT_TRUE(sender.push(1));
    ASSERT_TRUE(sender.push(2));
    sender.close();
    // Closing refuses new items at once, while 1 and 2 stay queued for the receiver below.
    EXPECT_FALSE(sender.push(3));

    std::vector<int> got;
    std::thread::id resumed_on;
    boost::asio::co_spawn(io, drain(receiver, got, resumed_on), boost::asio::detached);
    io.run();

    EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST(Queue, CloseWakesAParkedPop) {
    boost::asio::io_context io;
    auto [sender, receiver] = make_queue<int>();
    std::vector<int> got;
    std::thread::id resumed_on;
    bool finished = false;
    // A completion handler in place of detached, so the test can tell a finished coroutine from
    // one that is still parked.
    boost::asio::co_spawn(io, drain(receiver, got, resumed_on), [&](std::exception_ptr) { finished = true; });
    io.poll();
    ASSERT_FALSE(finished);

    // Taken by reference, so the sender outlives the thread: the explicit close has to wake the
    // pop, not the loss of the last sender.
    std::thread closer([&s = sender] { s.close(); });
    io.run();
    closer.join();

    EXPECT_TRUE(finished);
    EXPECT_TRUE(got.empty());
}

TEST(Queue, CompletionNeverRunsInsideTheInitiatingCall) {
    boost::asio::io_context io;
    auto [sender, receiver] = make_queue<int>();
    ASSERT_TRUE(sender.push(5));

    std::optional<int> got;
    bool called = false;
    // bind_executor ties the plain callback to io, which is where the queue has to deliver it.
    receiver.async_pop(boost::asio::bind_executor(io, [&](std::optional<int> item) {
        called = true;
        got = item;
    }));
    EXPECT_FALSE(called);  // an item was ready, yet the handler waits for its executor
    io.run();
    EXPECT_TRUE(called);
    EXPECT_EQ(got, 5);
}

TEST(Queue, ParkedPopKeepsItsIoContextRunning) {
    boost::asio::io_context io;
    auto ends = make_queue<int>();
    std::optional<int> got;
    ends.receiver.async_pop(boost::asio::bind_executor(io, [&](std::optional<int> item) { got = item; }));
    // If the parked pop did not count as work, poll() would leave the context stopped, and the
    // later run() would return at once without the item.
    io.poll();
    ASSERT_EQ(got, std::nullopt);

    std::thread producer([sender = std::move(ends.sender)] { EXPECT_TRUE(sender.push(9)); });
    io.run();  // like a pending socket read, the pop is work: run() waits for it
    producer.join();
    EXPECT_EQ(got, 9);
}

TEST(Queue, ManyProducersKeepTheirOwnOrder) {
    constexpr int producers = 4;
    constexpr int per_producer = 2000;
    boost::asio::io_context io;
    auto ends = make_queue<int>();

    std::vector<int> got;
    std::thread::id resumed_on;
    boost::asio::co_spawn(io, drain(ends.receiver, got, resumed_on), boost::asio::detached);
    std::vector<std::thread> threads;
    {
        // Only the producers' copies remain after this block; the last to finish closes the queue.
        const auto sender = std::move(ends.sender);
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([sender, p] {
                // Each producer has its own range of numbers: with 2000 items each, producer 1
                // pushes 2000 to 3999, so value / 2000 gives the producer back.
                for (int i = 0; i < per_producer; ++i) EXPECT_TRUE(sender.push(p * per_producer + i));
            });
    }
    // run() returns once the last producer has dropped its sender and the queue is drained. Only
    // this thread writes to got, so it needs no lock.
    io.run();
    for (auto& t : threads) t.join();

    // The count shows lost or doubled items, which the order check below might not notice.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(producers * per_producer));
    std::map<int, int> last_seen;  // producer -> last value
    for (const int value : got) {
        const int p = value / per_producer;
        // Items of different producers may mix freely; only the values of one producer have to
        // rise.
        if (last_seen.contains(p)) {
            EXPECT_LT(last_seen[p], value);
        }
        last_seen[p] = value;
    }
}

TEST(Queue, PushFailsAndDropsQueuedItemsOnceTheReceiverIsGone) {
    // Shared pointers as items let the test watch, through weak pointers, when the queue destroys
    // them.
    auto [sender, receiver] = make_queue<std::shared_ptr<int>>();
    auto first = std::make_shared<int>(1);
    const std::weak_ptr<int> queued = first;
    ASSERT_TRUE(sender.push(std::move(first)));

    { const auto gone = std::move(receiver); }

    EXPECT_TRUE(queued.expired());  // not kept alive until the senders go
    auto second = std::make_shared<int>(2);
    const std::weak_ptr<int> refused = second;
    EXPECT_FALSE(sender.push(std::move(second)));
    // A refused item is gone as well: push takes it over even when it returns false.
    EXPECT_TRUE(refused.expired());
}

TEST(Queue, QueueClosesWhenTheLastSenderCopyGoes) {
    auto ends = make_queue<int>();
    auto copy = std::make_optional(ends.sender);
    { const auto gone = std::move(ends.sender); }

    ASSERT_TRUE(copy->push(4));  // one copy still alive: the queue is open
    EXPECT_EQ(ends.receiver.try_pop(), 4);
    EXPECT_EQ(ends.receiver.try_pop(), std::nullopt);

    ASSERT_TRUE(copy->push(5));
    boost::asio::io_context io;
    std::vector<std::optional<int>> popped;
    const auto pop = [&] {
        ends.receiver.async_pop(
            boost::asio::bind_executor(io, [&](std::optional<int> item) { popped.push_back(item); }));
    };
    pop();
    io.run();
    pop();
    io.restart();
    io.poll();  // the second pop waits: the queue is still open
    EXPECT_EQ(popped, (std::vector<std::optional<int>>{5}));

    copy.reset();
    io.restart();
    io.run();
    EXPECT_EQ(popped, (std::vector<std::optional<int>>{5, std::nullopt}));
}

// A forwarder waits while more items than it allows are untaken, and goes on
// once the receiver took enough of them.
TEST(QueueRoom, WaitsUntilTheReceiverTookEnough) {
    boost::asio::io_context context;
    auto [sender, receiver] = make_queue<int>();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.push(i));
    EXPECT_EQ(sender.waiting(), 3u);
    bool room = false;
    boost::asio::co_spawn(
        context,
        [&, &sender = sender]() -> boost::asio::awaitable<void> {
            co_await runtime::wait_for_room(sender, 1);
            room = true;
        },
        boost::asio::detached);
    context.poll();
    EXPECT_FALSE(room);
    EXPECT_EQ(receiver.try_pop(), 0);
    context.poll();
    EXPECT_FALSE(room) << "two are still untaken";
    EXPECT_EQ(receiver.try_pop(), 1);
    context.run();
    EXPECT_TRUE(room);
}

}  // namespace
}  // namespace lumenrift

// The frames waiting for one agent's WebSocket writer, and the buffers the
// writer gives back.

#include "relay/agent_outbox.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumenrift::devstack {
namespace {

TEST(RelayOutbox, FramesComeOutInOrderAndTheLimitCountsUntilWritten) {
    boost::asio::io_context context;
    AgentOutbox outbox(context.get_executor(), 10);
    outbox.push_text("123456");
    outbox.push(OutFrame{"abcdef", true});
    EXPECT_TRUE(outbox.over_limit());
    outbox.close();
    outbox.push_text("after the close");

    std::vector<OutFrame> out;
    std::vector<bool> over_after;
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            // One at a time, so that the limit is seen after each.
            for (;;) {
                const auto before = out.size();
                co_await outbox.next(out, 1);
                if (out.size() == before) break;
                over_after.push_back(outbox.written(out.back().bytes.size()));
            }
        },
        boost::asio::detached);
    context.run();

    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bytes, "123456");
    EXPECT_FALSE(out[0].binary);
    EXPECT_EQ(out[1].bytes, "abcdef");
    EXPECT_TRUE(out[1].binary);
    // Back under the limit once the first frame was written, not before or again.
    EXPECT_EQ(over_after, (std::vector<bool>{true, false}));
    EXPECT_FALSE(outbox.over_limit());
}

TEST(RelayOutbox, LargeBuffersGivenBackAreHandedOutAgain) {
    boost::asio::io_context context;
    AgentOutbox outbox(context.get_executor(), 1024);
    EXPECT_EQ(outbox.spare_buffer().capacity(), std::string().capacity()) << "nothing was given back yet";

    std::string large(32 * 1024 + 17, 'x');
    const char* const storage = large.data();
    outbox.give_back(std::string(100, 'y'));  // too small to be worth keeping
    outbox.give_back(std::move(large));
    const std::string spare = outbox.spare_buffer();
    EXPECT_EQ(spare.data(), storage);
    EXPECT_EQ(outbox.spare_buffer().capacity(), std::string().capacity()) << "a small buffer was kept";
}

}  // namespace
}  // namespace lumenrift::devstack

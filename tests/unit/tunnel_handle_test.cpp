/*
 * Checks the handle through which a tunnel is steered and watched. create_tunnel gives the handle
 * together with the receiving end of its event queue. Commands go to whichever queue was last
 * installed with replace_command_sender, and a stop request travels the same way as an absent
 * command. finish_tunnel clears the flags of a run and announces its end on the event queue.
 */
#include "tunnel/tunnel_handle.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace lumenrift::tunnel {
namespace {

// Takes what has been sent so far without waiting: try_pop gives nothing once the queue is empty,
// which ends the loop.
std::vector<TunnelEvent> drain(QueueReceiver<TunnelEvent>& events) {
    std::vector<TunnelEvent> out;
    while (auto event = events.try_pop()) out.push_back(std::move(*event));
    return out;
}

TEST(TunnelHandle, StartsIdle) {
    auto [handle, events] = create_tunnel();
    EXPECT_FALSE(handle->running || handle->online || handle->binary_frames || handle->stop_requested);
    EXPECT_EQ(handle->player_count + handle->datagram_count + handle->public_bedrock_port + handle->public_voice_port,
              0u);
    EXPECT_FALSE(handle->rank());
    // No queue yet: commands go nowhere and nothing breaks.
    release_name(*handle);
    // running is still false here, and a stop request takes effect just while it is true.
    request_stop(*handle);
    EXPECT_FALSE(handle->stop_requested) << "nothing runs, so there is nothing to stop";
    EXPECT_TRUE(drain(events).empty());
}

TEST(TunnelHandle, CommandsReachTheCurrentQueueOnly) {
    auto [handle, events] = create_tunnel();
    auto first = make_queue<TunnelCommand>();
    handle->replace_command_sender(first.sender);
    release_name(*handle);
    // Two optionals are opened: the outer one says that something was queued, the inner one that
    // it is a JSON command and not the request to end.
    ASSERT_EQ(first.receiver.try_pop().value().value(), boost::json::value(boost::json::object{{"type", "release_name"}}));

    auto second = make_queue<TunnelCommand>();
    handle->replace_command_sender(second.sender);
    first.sender = {};  // the old task's own copy goes away with it
    send_command(*handle, boost::json::value(boost::json::object{{"type", "claim_name"}, {"name", "x"}}));
    EXPECT_FALSE(first.receiver.try_pop()) << "a replaced queue gets nothing more";
    EXPECT_TRUE(second.receiver.try_pop());
}

TEST(TunnelHandle, StopIsAskedOnceAndFinishingIsAnnouncedOnce) {
    auto [handle, events] = create_tunnel();
    auto commands = make_queue<TunnelCommand>();
    handle->replace_command_sender(commands.sender);
    // The test plays the part of the running task by setting the flags itself; without running,
    // request_stop would leave the queue untouched.
    handle->running = true;
    handle->online = true;

    request_stop(*handle);
    request_stop(*handle);
    // The outer optional must hold an entry while the entry itself is empty, so the two checks
    // that follow look at different levels.
    const auto stop = commands.receiver.try_pop();
    ASSERT_TRUE(stop);
    EXPECT_FALSE(*stop) << "an absent command ends the tunnel";
    EXPECT_FALSE(commands.receiver.try_pop()) << "the second request does nothing";

    finish_tunnel(*handle);
    finish_tunnel(*handle);
    EXPECT_FALSE(handle->running || handle->online);
    const auto sent = drain(events);
    // Two events for two calls: the state word comes first, then Stopped, and the second
    // finish_tunnel adds nothing.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<event::State>(sent[0]).word, "stopped");
    EXPECT_TRUE(std::holds_alternative<event::Stopped>(sent[1]));
}

}  // namespace
}  // namespace lumenrift::tunnel

// The one end of the coroutines nobody awaits: a fault is told once, naming
// the task, and ends the task's unit of work.

#include "runtime/task_end.hpp"
#include "share/host_input.hpp"
#include "tunnel/tunnel_task_end.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace lumenrift {
namespace {

TEST(TaskEnd, AFaultIsToldOnceNamingTheTaskAndANormalEndIsNot) {
    // Not derived from std::exception, so it has no what() text to quote and the message has to do
    // without.
    struct NotAnException {};
    const struct {
        const char* what;
        std::exception_ptr end;
        std::vector<std::string> told;
    } cases[] = {
        {"a normal end", nullptr, {}},
        {"a standard exception", std::make_exception_ptr(std::runtime_error("boom")),
         {"Internal error in the relay reader: boom."}},
        {"anything else thrown", std::make_exception_ptr(NotAnException{}),
         {"Internal error in the relay reader: an unknown exception."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> told;
        const runtime::TaskEnd end("the relay reader", [&told](std::string line) { told.push_back(std::move(line)); });
        end(c.end);
        end(c.end, 42);  // a coroutine with a value ends the same way
        // Each case calls end twice, once without and once with a value, so the expected lines are
        // doubled: none for a normal end, two equal ones for a fault.
        std::vector<std::string> twice = c.told;
        twice.insert(twice.end(), c.told.begin(), c.told.end());
        EXPECT_EQ(told, twice);
    }
}

TEST(TaskEnd, AFaultInATunnelsTaskIsLoggedAndStopsTheTunnel) {
    auto created = tunnel::create_tunnel();
    created.handle->running = true;
    auto commands = make_queue<tunnel::TunnelCommand>();
    // Gives the handle a sender whose receiver the test holds, so that the command sent by the
    // fault can be read back below.
    created.handle->replace_command_sender(commands.sender);
    tunnel::tunnel_task_end(created.handle, "a player's connection")(std::make_exception_ptr(std::runtime_error("boom")));

    // The log line comes out of the tunnel's events, apart from the command queue, so the two are
    // checked separately.
    const auto event = created.events.try_pop();
    ASSERT_TRUE(event);
    const auto* log = std::get_if<tunnel::event::Log>(&*event);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->text, "Internal error in a player's connection: boom.");
    EXPECT_TRUE(created.handle->stop_requested);
    const auto command = commands.receiver.try_pop();
    ASSERT_TRUE(command);
    // There are two layers here: `command` tells whether anything was queued, and the queued item
    // may itself be empty. Only a queued empty item is the order to stop.
    EXPECT_FALSE(command->has_value()) << "an absent command ends the tunnel";
}

TEST(TaskEnd, AFaultInACommandsTaskEndsTheCommand) {
    auto inbox = make_queue<share::HostInput>();
    // Unlike a tunnel's fault, which becomes a log event and a stop, this one arrives as a
    // CommandFault in the input queue passed in, carrying its whole line.
    share::command_task_end("the sign-in", inbox.sender)(std::make_exception_ptr(std::runtime_error("boom")));
    const auto input = inbox.receiver.try_pop();
    ASSERT_TRUE(input);
    const auto* fault = std::get_if<share::CommandFault>(&*input);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->line, "Internal error in the sign-in: boom.");
}

}  // namespace
}  // namespace lumenrift

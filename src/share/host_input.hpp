#pragma once
// Everything a host-app command waits for, fed into one inbox so that the
// command waits on a single queue and takes its sources in arrival order:
// the launcher's input lines, the end of a sign-in, the tunnel's events and
// the membership recheck with its answer.

#include "result.hpp"
#include "runtime/task_end.hpp"
#include "runtime/task_group.hpp"
#include "sync/queue.hpp"
#include "tunnel/tunnel_event.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumenrift::share {

// One line from the launcher; nothing once its standard input has ended,
// with `failure` saying why when the reader gave up on it.
struct InputLine {
    std::optional<std::string> line;
    std::optional<std::string> failure;
};
struct SignInEnded {};
struct RecheckTick {};
// What a membership recheck found, once the service has answered.
struct GateChecked {
    bool allowed = false;
};

// The tunnel's run has ended, everything of it; `fault` when it failed.
struct TunnelEnded {
    std::optional<std::string> fault;
};

// A fault of the program in one of the command's own tasks: the command ends with it.
struct CommandFault {
    std::string line;
};

using HostInput =
    std::variant<InputLine, SignInEnded, tunnel::TunnelEvent, TunnelEnded, RecheckTick, GateChecked, CommandFault>;

// The end of one of the command's own coroutines: a fault ends the command.
runtime::TaskEnd command_task_end(std::string_view task, QueueSender<HostInput> inbox);

// Forwards every line of `lines` into `inbox`, then one closing InputLine;
// ends early once `inbox` takes nothing more. A task of `tasks`.
void pump_input_lines(runtime::TaskGroup& tasks, const boost::asio::any_io_executor& executor,
                      QueueReceiver<Result<std::string>> lines, QueueSender<HostInput> inbox);

// The end of a command's own tasks, once told to end otherwise (the input's
// lines closed, the requests cancelled): the inbox takes nothing more and
// drops what it holds, then every task of `tasks` is awaited.
boost::asio::awaitable<void> end_command_tasks(runtime::TaskGroup& tasks, const QueueSender<HostInput>& to_inbox,
                                               QueueReceiver<HostInput>& inbox);

}  // namespace lumenrift::share

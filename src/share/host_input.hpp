#pragma once
// Everything a host-app command waits for, fed into one inbox so that the
// command waits on a single queue and takes its sources in arrival order:
// the launcher's input lines, the end of a sign-in, the tunnel's events and
// the membership recheck with its answer.

#include "sync/queue.hpp"
#include "tunnel/tunnel_event.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <optional>
#include <string>
#include <variant>

namespace lumenrift::share {

// One line from the launcher; nothing once its standard input has ended.
struct InputLine {
    std::optional<std::string> line;
};
struct SignInEnded {};
struct RecheckTick {};
// What a membership recheck found, once the service has answered.
struct GateChecked {
    bool allowed = false;
};

using HostInput = std::variant<InputLine, SignInEnded, tunnel::TunnelEvent, RecheckTick, GateChecked>;

// Forwards every line of `lines` into `inbox`, then one closing InputLine.
void pump_input_lines(const boost::asio::any_io_executor& executor, QueueReceiver<std::string> lines,
                      QueueSender<HostInput> inbox);

}  // namespace lumenrift::share

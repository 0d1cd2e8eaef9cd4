#pragma once
// What reaches the runner task: sync answers, the service's removal of the
// agent, tunnel events, report ticks and Ctrl+C, all on one inbox.

#include "tunnel/tunnel_event.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace lumenrift::runner {

namespace message {
// A sync answer whose revision changed.
struct SyncUpdate {
    boost::json::value answer;
};
// The service no longer accepts the agent key.
struct AgentRemoved {};
// An event of the running tunnel `id`, started as `launch` (a later start
// of the same id has a greater one).
struct TunnelStatus {
    std::string play_host;
    tunnel::TunnelEvent event;
    std::uint64_t id = 0;
    std::uint64_t launch = 0;
};
// A tunnel's run has ended, everything of it; `fault` when it failed.
struct TunnelEnded {
    std::optional<std::string> fault;
};
struct ReportTick {};
struct Interrupted {};
// A fault of the program in one of the runner's own tasks: the run ends with it.
struct Fault {
    std::string line;
};
}  // namespace message

using RunnerMessage = std::variant<message::SyncUpdate, message::AgentRemoved, message::TunnelStatus,
                                   message::TunnelEnded, message::ReportTick, message::Interrupted, message::Fault>;

}  // namespace lumenrift::runner

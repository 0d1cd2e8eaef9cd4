#pragma once
// Which tunnels to stop and which to start so that the running set matches
// the website's list. Pure: the runner carries the actions out.

#include "runner/tunnel_definition.hpp"

#include <cstdint>
#include <map>
#include <variant>
#include <vector>

namespace lumenrift::runner {

struct StopTunnel {
    std::uint64_t id = 0;
};
struct StartTunnel {
    TunnelDefinition definition;
};
using TunnelAction = std::variant<StopTunnel, StartTunnel>;

// `running`: id → the definition each running tunnel was started with.
// Stops first, then starts, each in ascending id order.
std::vector<TunnelAction> plan_actions(const std::map<std::uint64_t, TunnelDefinition>& running,
                                       const std::vector<TunnelDefinition>& definitions);

}  // namespace lumenrift::runner

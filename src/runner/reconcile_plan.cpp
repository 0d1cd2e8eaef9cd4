/*
 * Compares the running tunnels with the enabled, unblocked definitions, by id and then by
 * same_launch. A tunnel whose definition changed gets both a stop and a start, an unchanged one
 * gets neither.
 */
#include "runner/reconcile_plan.hpp"

namespace lumenrift::runner {

std::vector<TunnelAction> plan_actions(const std::map<std::uint64_t, TunnelDefinition>& running,
                                       const std::vector<TunnelDefinition>& definitions) {
    // Later duplicates of an id replace earlier ones.
    std::map<std::uint64_t, const TunnelDefinition*> wanted;
    for (const auto& definition : definitions) {
        if (definition.enabled && !definition.blocked) wanted[definition.id] = &definition;
    }
    std::vector<TunnelAction> actions;
    for (const auto& [id, started_with] : running) {
        const auto found = wanted.find(id);
        if (found == wanted.end() || !same_launch(started_with, *found->second)) actions.emplace_back(StopTunnel{id});
    }
    // With 1 and 2 running, and a changed 2 and a new 3 wanted, the result is stop 1, stop 2,
    // start 2, start 3.
    for (const auto& [id, definition] : wanted) {
        const auto found = running.find(id);
        if (found == running.end() || !same_launch(found->second, *definition))
            actions.emplace_back(StartTunnel{*definition});
    }
    return actions;
}

}  // namespace lumenrift::runner

#include "relay/agent_state.hpp"

#include "relay/relay_core.hpp"

#include <stdexcept>
#include <utility>

namespace lumenrift::devstack {

namespace {

constexpr std::size_t max_shown = 64;

OutboxLimits outbox_limits(const RelayOptions& options) {
    OutboxLimits limits;
    limits.backlog = options.agent_backlog_limit;
    limits.datagram_max_wait = options.datagram_max_wait;
    return limits;
}

}  // namespace

AgentState::AgentState(std::shared_ptr<WsConnection> connection, std::shared_ptr<RelayCore> core)
    : ws(std::move(connection)),
      relay(std::move(core)),
      executor(ws->executor()),
      flow(executor),
      outbox(executor, outbox_limits(relay->options()), flow) {}

void AgentState::log(std::string_view line) const {
    // Before a token is registered, the remote address names the agent.
    std::string text = registration.token.empty() ? "agent at " + ws->remote() : "agent " + shown(registration.token);
    text += ": ";
    text += line;
    relay->log(text);
}

std::string shown(std::string_view text) {
    return std::string(text.substr(0, max_shown)) + (text.size() > max_shown ? "…" : "");
}

void LogEscape::operator()(const std::exception_ptr& failure) const {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        relay->log(std::string("an agent task failed: ") + e.what());
    } catch (...) {
        relay->log("an agent task failed");
    }
}

}  // namespace lumenrift::devstack

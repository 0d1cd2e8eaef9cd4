#pragma once
// What the parts of one agent's session share: its WebSocket, the frames
// waiting for it and the flags every part reads. Everything of an agent runs
// on its WebSocket's serial executor, so nothing here is locked and the parts
// call one another directly.

#include "net/ws_connection.hpp"
#include "relay/agent_outbox.hpp"
#include "relay/registration.hpp"
#include "runtime/wakeup.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace lumenrift::devstack {

class RelayCore;

struct AgentState {
    AgentState(std::shared_ptr<WsConnection> connection, std::shared_ptr<RelayCore> core);
    AgentState(const AgentState&) = delete;
    AgentState& operator=(const AgentState&) = delete;

    // One line of the relay's log, naming this agent.
    void log(std::string_view line) const;

    const std::shared_ptr<WsConnection> ws;
    const std::shared_ptr<RelayCore> relay;
    // The WebSocket's executor: every socket and timer of the agent lives here.
    const boost::asio::any_io_executor executor;
    // Rings when stalling, the backlog or the session's end may have changed.
    runtime::Wakeup flow;
    AgentOutbox outbox;

    Registration registration;
    bool registered = false;
    bool stalled = false;
    bool closing = false;  // no more frames are taken from the agent
    bool ended = false;
};

// Agent-supplied text in a log line, cut short: a conn may be megabytes of junk.
std::string shown(std::string_view text);

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The completion of an agent's task. The task's own failure handling is by
// value; anything thrown regardless (memory) ends that task with a line
// instead of silently.
struct LogEscape {
    std::shared_ptr<RelayCore> relay;
    void operator()(const std::exception_ptr& failure) const;
};

}  // namespace lumenrift::devstack

#pragma once
// One agent's WebSocket from its registration to its end. The session reads
// the agent's messages and writes what waits for it; what the registration
// opened lives in its parts: the public TCP ports, the players and the
// datagram peers. All of it runs on the WebSocket's serial executor; the test
// hooks post onto it from any thread.

#include "net/ws_connection.hpp"
#include "relay/agent_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumenrift::devstack {

class AgentDatagrams;
class AgentListeners;
class AgentPlayers;
class RelayCore;

class AgentSession : public std::enable_shared_from_this<AgentSession> {
public:
    AgentSession(std::shared_ptr<WsConnection> ws, std::shared_ptr<RelayCore> relay);

    void start();

    // Test hooks, from any thread.
    void post_text(std::string text);
    void post_binary(std::string bytes);
    void post_close();
    void post_stalled(bool stalled);
    // A newer registration of the same token took over: this session ends
    // with its players, stalled or not (a stalled one would never read that
    // its agent has gone).
    void post_replaced();
    // {"token","port","bedrock_port","voice_port","bin","players","peers","stalled",
    // "queued" (bytes waiting for the agent's WebSocket)}.
    boost::json::object summary() const;

private:
    boost::asio::awaitable<void> run();
    boost::asio::awaitable<void> write_loop();

    void register_agent(std::string_view first_message, bool binary);
    void refuse(const std::string& message);
    void end();

    const std::shared_ptr<AgentState> state_;
    const std::shared_ptr<AgentPlayers> players_;
    const std::shared_ptr<AgentDatagrams> datagrams_;
    const std::shared_ptr<AgentListeners> listeners_;

    // Read by summary() from other threads; set before the agent is listed.
    std::uint16_t port_ = 0;
    std::optional<std::uint16_t> bedrock_port_;
    std::optional<std::uint16_t> voice_port_;
    std::atomic<bool> stalled_flag_{false};
};

}  // namespace lumenrift::devstack

#pragma once
// The public TCP ports of one agent, for Java players and for Bedrock
// signaling (each on 127.0.0.1 and, where there is IPv6, on ::1), and their
// accept loops: whoever connects becomes one of the agent's players.

#include "relay/agent_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <vector>

namespace lumenrift::devstack {

class AgentPlayers;

class AgentListeners : public std::enable_shared_from_this<AgentListeners> {
public:
    AgentListeners(std::shared_ptr<AgentState> agent, std::shared_ptr<AgentPlayers> players);

    struct Listener {
        boost::asio::ip::tcp::acceptor acceptor;
        bool bedrock = false;
    };

    // Accepts on the listeners registration opened (Bedrock's only when asked for).
    void start(std::vector<Listener> listeners);
    // At the session's end: the ports close, so nobody else connects.
    void close();

private:
    boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor& acceptor, bool bedrock);

    const std::shared_ptr<AgentState> agent_;
    const std::shared_ptr<AgentPlayers> players_;
    std::vector<Listener> listeners_;  // not resized once started: the loops hold its elements
};

}  // namespace lumenrift::devstack

#pragma once
// The datagram side of one agent: its game, Bedrock and voice UDP sockets,
// a receive loop for each, the peers behind them and the expiry of quiet
// ones. Datagrams may be lost, so nothing here waits for the agent: they go
// ahead of the players' bytes, and the outbox drops those that would come
// late or do not fit its short queue of them.

#include "relay/agent_state.hpp"
#include "relay/datagram_peers.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumenrift::devstack {

class AgentDatagrams : public std::enable_shared_from_this<AgentDatagrams> {
public:
    // The UDP sockets an agent may have, by what reaches them.
    enum Socket : std::size_t { game_socket, bedrock_socket, voice_socket, socket_count };
    using Sockets = std::array<std::optional<boost::asio::ip::udp::socket>, socket_count>;

    explicit AgentDatagrams(std::shared_ptr<AgentState> agent);

    // Receives on the sockets registration opened, and forgets quiet peers
    // when there is any.
    void start(Sockets sockets);

    // From the agent.
    void to_peer(std::string_view conn, bool voice, std::span<const std::uint8_t> bytes);
    void close_peer(std::string_view conn, bool voice);

    // At the session's end: the sockets close and the peers are forgotten.
    void close();
    // For the relay's listing, from any thread.
    std::size_t count() const { return count_.load(); }

private:
    boost::asio::awaitable<void> receive_loop(Socket which);
    boost::asio::awaitable<void> expire_loop();
    void from_peer(Socket which, const boost::asio::ip::udp::endpoint& source, std::string& buffer, std::size_t size);
    void counted() { count_ = peers_.size(); }

    const std::shared_ptr<AgentState> agent_;
    Sockets sockets_;
    DatagramPeers peers_;
    boost::asio::steady_timer expiry_timer_;
    std::atomic<std::size_t> count_{0};
};

}  // namespace lumenrift::devstack

#pragma once
// The players of one agent: its table of player connections by conn, the
// bytes that cross between them and the agent, and the back-pressure both
// ways. While too much waits for the agent's WebSocket, the players with more
// than their share of it waiting are not read; the agent is not read while
// one player has too much waiting.

#include "relay/agent_state.hpp"
#include "relay/conn_id.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace lumenrift::devstack {

class PlayerConnection;

class AgentPlayers : public std::enable_shared_from_this<AgentPlayers> {
public:
    explicit AgentPlayers(std::shared_ptr<AgentState> agent);

    // A player reached one of the agent's public ports: the agent hears of it
    // before the player's first bytes.
    void admit(boost::asio::ip::tcp::socket socket, bool bedrock);

    // From the agent: bytes for a player, borrowed for the call; what the
    // player does not take at once is queued, whatever its size.
    void to_player(std::string_view conn, std::span<const std::uint8_t> bytes);
    // The agent closed a player: what is queued is still written. A close
    // crossing the relay's own close of the same player changes nothing.
    void close_player(std::string_view conn);
    // The agent is not read while one of its players has too much waiting:
    // the agent's own writes then slow down, as they would behind any slow
    // reader. A player that takes nothing for too long is closed.
    bool holds_agent_back() const { return full_player_ != nullptr; }
    boost::asio::awaitable<void> wait_for_full_player();

    // For the player connections.
    bool stalled() const { return agent_->stalled; }
    // A player is held back only for its own bytes waiting for the agent,
    // never for another's.
    bool may_read(const PlayerConnection& player);
    // Returns when stalling, the backlog or the session's end may have changed.
    boost::asio::awaitable<void> flow_changed() { return agent_->flow.wait(); }
    // `buffer`: the player's read buffer, a binary frame header followed by
    // the `size` bytes the player sent. It may travel on as the frame, and is
    // then replaced by a spare buffer of the same size and head.
    void from_player(const PlayerConnection& player, std::string& buffer, std::size_t size);
    // The player's side ended; the agent is told unless it closed it first.
    void left(PlayerConnection& player);
    // A player took enough that it is no longer over its limit.
    void drained() { agent_->flow.notify(); }

    // At the session's end: every player is closed at once.
    void abort_all();
    // For the relay's listing, from any thread.
    std::size_t count() const { return count_.load(); }

private:
    // Removes the player from the table (nothing when unknown).
    std::shared_ptr<PlayerConnection> take(std::string_view conn);
    void counted() { count_ = table_.size(); }

    const std::shared_ptr<AgentState> agent_;
    ConnTable<std::shared_ptr<PlayerConnection>> table_;
    // The player the agent's WebSocket waits for, when one has too much waiting.
    std::shared_ptr<PlayerConnection> full_player_;
    boost::asio::steady_timer stuck_timer_;
    std::atomic<std::size_t> count_{0};
};

}  // namespace lumenrift::devstack

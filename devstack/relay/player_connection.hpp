#pragma once
// One player's TCP connection to an agent's public port. A reading coroutine
// hands what the player sends to the agent's players; a writing coroutine
// sends the player what the agent sent, in order. Both run on the agent's
// executor; whichever ends last releases the socket.

#include "relay/conn_id.hpp"
#include "runtime/wakeup.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace lumenrift::devstack {

class AgentPlayers;

class PlayerConnection : public std::enable_shared_from_this<PlayerConnection> {
public:
    PlayerConnection(boost::asio::ip::tcp::socket socket, ConnId id, std::size_t queue_limit);

    const ConnId& id() const { return id_; }

    void start(std::shared_ptr<AgentPlayers> players);

    // Bytes from the agent, borrowed for the call: sent at once when nothing
    // waits before them, as far as the socket takes them; the rest is copied
    // into the queue whatever its size. The agent is not read while
    // over_limit().
    void deliver(std::span<const std::uint8_t> bytes);
    bool over_limit() const { return queued_ > queue_limit_; }
    // When the player last took bytes, or was first given some to take.
    std::chrono::steady_clock::time_point last_progress() const { return last_progress_; }
    // No more bytes will come from the agent: what is queued is written, then
    // the player sees the end of the stream. What the player still sends is
    // read and dropped until it closes.
    void finish();
    // Closes the socket now; queued bytes are dropped.
    void abort();

private:
    boost::asio::awaitable<void> read_loop(std::shared_ptr<AgentPlayers> players);
    boost::asio::awaitable<void> write_loop(std::shared_ptr<AgentPlayers> players);

    boost::asio::ip::tcp::socket socket_;
    ConnId id_;
    std::size_t queue_limit_;
    std::deque<std::vector<std::uint8_t>> to_player_;
    std::size_t queued_ = 0;
    std::chrono::steady_clock::time_point last_progress_;
    bool finishing_ = false;
    bool writing_ = false;  // the writer holds a chunk it has not fully written
    runtime::Wakeup ready_;
};

}  // namespace lumenrift::devstack

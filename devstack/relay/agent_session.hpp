#pragma once
// One agent's WebSocket from its registration to its end, and everything the
// registration opened for it: its public ports, its players and its datagram
// peers. All of it lives on the WebSocket's strand; the test hooks post onto
// that strand from any thread.

#include "net/ws_connection.hpp"
#include "relay/agent_outbox.hpp"
#include "relay/conn_id.hpp"
#include "relay/datagram_peers.hpp"
#include "relay/registration.hpp"
#include "runtime/wakeup.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/object.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::devstack {

class PlayerConnection;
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
    // {"token","port","bedrock_port","voice_port","bin","players","peers","stalled"}.
    boost::json::object summary() const;

    // For the player connections, on the strand.
    bool stalled() const { return stalled_; }
    bool may_read_players() const { return !stalled_ && !closing_ && !outbox_.over_limit(); }
    // Returns when stalling, the backlog or the session's end may have changed.
    boost::asio::awaitable<void> flow_changed() { return flow_.wait(); }
    // `framed`: a binary frame header followed by what the player sent.
    void player_bytes(const PlayerConnection& player, std::string_view framed);
    // The player's side ended; the agent is told unless it closed it first.
    void player_left(PlayerConnection& player);
    // A player took enough that it is no longer over its limit.
    void player_drained() { flow_.notify(); }

private:
    // The UDP sockets an agent may have, by what reaches them.
    enum DatagramSocket : std::size_t { game_socket, bedrock_socket, voice_socket, datagram_socket_count };

    boost::asio::awaitable<void> run();
    boost::asio::awaitable<void> write_loop();
    boost::asio::awaitable<void> wait_for_full_player();
    boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor& acceptor, bool bedrock);
    boost::asio::awaitable<void> receive_loop(DatagramSocket which);
    boost::asio::awaitable<void> expire_loop();

    void register_agent(std::string_view first_message, bool binary);
    void refuse(const std::string& message);
    void admit(boost::asio::ip::tcp::socket socket, bool bedrock);
    void handle_text(std::string_view text);
    void handle_binary(std::string_view message);
    void to_player(std::string_view conn, std::vector<std::uint8_t> bytes);
    void to_peer(std::string_view conn, bool voice, std::span<const std::uint8_t> bytes);
    void from_peer(DatagramSocket which, const boost::asio::ip::udp::endpoint& source, std::string& buffer,
                   std::size_t size);
    void claim_name(std::string_view name);
    // Removes the player from the table (nothing when unknown).
    std::shared_ptr<PlayerConnection> take_player(std::string_view conn);
    void end();
    void log(std::string_view line) const;
    void count();

    std::shared_ptr<WsConnection> ws_;
    std::shared_ptr<RelayCore> relay_;
    AgentOutbox outbox_;
    runtime::Wakeup flow_;
    boost::asio::steady_timer expiry_timer_;
    boost::asio::steady_timer stuck_timer_;

    Registration registration_;
    bool registered_ = false;
    bool stalled_ = false;
    bool closing_ = false;  // no more frames are taken from the agent
    bool ended_ = false;

    std::optional<boost::asio::ip::tcp::acceptor> public_tcp_;
    std::optional<boost::asio::ip::tcp::acceptor> bedrock_tcp_;
    std::array<std::optional<boost::asio::ip::udp::socket>, datagram_socket_count> udp_;
    ConnTable<std::shared_ptr<PlayerConnection>> players_;
    // The player the agent's WebSocket waits for, when one has too much waiting.
    std::shared_ptr<PlayerConnection> full_player_;
    DatagramPeers peers_;

    // Read by summary() from other threads; set before the agent is listed.
    std::uint16_t port_ = 0;
    std::optional<std::uint16_t> bedrock_port_;
    std::optional<std::uint16_t> voice_port_;
    std::atomic<std::size_t> player_count_{0};
    std::atomic<std::size_t> peer_count_{0};
    std::atomic<bool> stalled_flag_{false};
};

}  // namespace lumenrift::devstack

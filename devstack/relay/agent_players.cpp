#include "relay/agent_players.hpp"

#include "net/binary_frame.hpp"
#include "relay/player_connection.hpp"
#include "relay/relay_core.hpp"
#include "relay/relay_messages.hpp"

#include <chrono>
#include <string>
#include <utility>

namespace lumenrift::devstack {

using boost::asio::ip::tcp;
using boost::system::error_code;

AgentPlayers::AgentPlayers(std::shared_ptr<AgentState> agent)
    : agent_(std::move(agent)), stuck_timer_(agent_->executor) {}

void AgentPlayers::admit(tcp::socket socket, bool bedrock) {
    error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec) return;  // gone before we got to it
    socket.set_option(tcp::no_delay(true), ec);
    const std::string address = remote.address().to_string();
    const std::string ip = (remote.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(remote.port());
    auto player = std::make_shared<PlayerConnection>(std::move(socket), fresh_conn_id(),
                                                     agent_->relay->options().player_queue_limit);
    // Announced before the player is read, so its first bytes follow the connect.
    agent_->outbox.push_control_text(connect_message(
        player->id().text, bedrock,
        agent_->relay->player_addresses() ? std::optional<std::string_view>(ip) : std::nullopt));
    table_.emplace(player->id().text, player);
    agent_->log((bedrock ? "Bedrock signaling from " : "player ") + ip + " connected as " + player->id().text);
    player->start(shared_from_this());
    counted();
}

void AgentPlayers::to_player(std::string_view conn, std::span<const std::uint8_t> bytes) {
    const auto found = table_.find(conn);
    if (found == table_.end()) {
        agent_->log("ignored data for an unknown conn " + shown(conn));
        return;
    }
    found->second->deliver(bytes);
    // Only noted here. The session's reader checks it after handling the message and waits before
    // it reads another.
    if (found->second->over_limit()) full_player_ = found->second;
}

void AgentPlayers::close_player(std::string_view conn) {
    // The player leaves the table first, so when its connection later reports its end, left finds
    // nothing and sends the agent no second close.
    if (auto player = take(conn)) player->finish();
}

boost::asio::awaitable<void> AgentPlayers::wait_for_full_player() {
    const auto timeout = agent_->relay->options().player_stuck_timeout;
    while (!agent_->closing) {
        const auto found = table_.find(full_player_->id().text);
        if (found == table_.end() || found->second != full_player_ || !full_player_->over_limit()) break;
        const auto deadline = full_player_->last_progress() + timeout;
        if (std::chrono::steady_clock::now() >= deadline) {
            const std::string conn = full_player_->id().text;
            agent_->log("closed player " + conn + ": it took nothing of what waited for it");
            take(conn)->abort();
            agent_->outbox.push_close(conn, conn_message("close", conn));
            break;
        }
        stuck_timer_.expires_at(deadline);
        stuck_timer_.async_wait([agent = agent_](error_code ec) {
            if (!ec) agent->flow.notify();
        });
        co_await agent_->flow.wait();
    }
    stuck_timer_.cancel();
    full_player_.reset();
}

bool AgentPlayers::may_read(const PlayerConnection& player) {
    return !agent_->stalled && !agent_->closing && agent_->outbox.may_take(player.id().text);
}

void AgentPlayers::from_player(const PlayerConnection& player, std::string& buffer, std::size_t size) {
    const std::string_view framed(buffer.data(), net::binary_header_size + size);
    if (!agent_->registration.binary_frames) {
        agent_->outbox.push_stream(
            player.id().text,
            OutFrame{payload_message("data", player.id().text, bytes_of(framed.substr(net::binary_header_size))), false});
        return;
    }
    // A short read is copied, so that a small frame holds no large buffer
    // while it waits.
    if (framed.size() < buffer.size() / 4 * 3) {
        agent_->outbox.push_stream(player.id().text, OutFrame{std::string(framed), true});
        return;
    }
    // A read that filled most of the buffer travels in it, uncopied, when a
    // spare buffer can take its place; otherwise it is copied into a frame
    // that can serve as one once written.
    std::string spare = agent_->outbox.spare_buffer();
    if (spare.capacity() < buffer.size()) {
        std::string frame;
        frame.reserve(buffer.size());
        frame.assign(framed);
        agent_->outbox.push_stream(player.id().text, OutFrame{std::move(frame), true});
        return;
    }
    spare.resize(buffer.size());
    net::write_binary_header(spare.data(), net::binary_kind_player_data, player.id().bytes);
    buffer.resize(framed.size());
    agent_->outbox.push_stream(player.id().text, OutFrame{std::exchange(buffer, std::move(spare)), true});
}

void AgentPlayers::left(PlayerConnection& player) {
    const auto found = table_.find(player.id().text);
    if (found == table_.end() || found->second.get() != &player) return;
    take(player.id().text);
    agent_->outbox.push_close(player.id().text, conn_message("close", player.id().text));
    player.finish();
}

void AgentPlayers::abort_all() {
    stuck_timer_.cancel();
    // This bypasses take, so the agent gets no close messages for these players.
    for (auto& [conn, player] : table_) player->abort();
    table_.clear();
    counted();
}

std::shared_ptr<PlayerConnection> AgentPlayers::take(std::string_view conn) {
    const auto found = table_.find(conn);
    if (found == table_.end()) return nullptr;
    auto player = std::move(found->second);
    table_.erase(found);
    counted();
    // wait_for_full_player may be sleeping on this player; once woken, it finds the entry gone and
    // lets the reader go on.
    if (player == full_player_) agent_->flow.notify();
    return player;
}

}  // namespace lumenrift::devstack

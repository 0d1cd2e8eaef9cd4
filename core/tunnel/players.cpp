#include "tunnel/players.hpp"

#include "tunnel/relay_messages_out.hpp"
#include "tunnel/tunnel_limits.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <span>

namespace lumenrift::tunnel {

namespace {

namespace asio = boost::asio;

const PlayerEntry* entry_of(const SessionState& session, const Origin& origin) {
    const auto found = session.connections.find(origin.conn);
    if (found == session.connections.end() || found->second.origin->seq != origin.seq) return nullptr;
    return &found->second;
}

void open_player(SessionState& session, std::string_view conn, bool signaling, std::optional<std::string_view> ip) {
    const auto& settings = session.settings;
    auto origin = std::make_shared<const Origin>(Origin{std::string(conn), ++session.next_seq});
    const asio::ip::tcp::endpoint target(settings.local_ip.value_or(asio::ip::address_v4::loopback()),
                                         signaling ? settings.local_bedrock_port.value_or(0) : settings.local_tcp_port);
    auto to_local = make_queue<LocalChunk>();
    auto queued = make_counter();
    auto& entry = session.connections
                      .insert_or_assign(std::string(conn), PlayerEntry{origin, std::move(to_local.sender), queued, {},
                                                                       binary_id_of(conn), signaling})
                      .first->second;
    publish_player_count(session);
    std::string line = signaling ? "Bedrock signaling" : "Player";
    line += " connected";
    if (ip) {
        line += " from ";
        line += *ip;
    }
    line += " → " + address_text(target);
    session.handle->emit(event::Log{std::move(line)});
    // Started only now, so that what the task reports follows these events.
    entry.task = start_player_task(session.executor, PlayerTaskArgs{origin, target, std::move(to_local.receiver),
                                                                     std::move(queued), session.relay_backlog,
                                                                     session.outbound, session.tag, session.handle,
                                                                     session.timings});
}

// `drop_queued`: the local server is not taking its data, so what waits for
// it is dropped and its connection closed at once. Otherwise removing the
// entry closes the local writer's queue: it writes what is already queued,
// then ends the local stream.
void remove_player(SessionState& session, std::string_view conn, bool notify, bool drop_queued) {
    const auto found = session.connections.find(conn);
    if (found == session.connections.end()) return;
    const auto entry = std::move(found->second);
    session.connections.erase(found);
    if (drop_queued) {
        entry.task.abort();
    } else {
        entry.task.cancel();
    }
    if (notify) session.send_text(close_message(entry.origin->conn));
    publish_player_count(session);
}

}  // namespace

void on_connect(SessionState& session, std::string_view conn, bool signaling_requested,
                std::optional<std::string_view> ip) {
    if (signaling_requested && (!session.settings.local_bedrock_port || session.handle->public_bedrock_port == 0)) {
        session.send_text(close_message(conn));
        return;
    }
    if (session.connections.contains(conn)) {
        session.handle->emit(event::Log{"Ignored duplicate connect for an already-open connection."});
        return;
    }
    if (session.connections.size() >= local_connection_cap) {
        session.handle->emit(event::Log{"Rejected a new player — local connection cap (" +
                                        std::to_string(local_connection_cap) + ") reached."});
        session.send_text(close_message(conn));
        return;
    }
    open_player(session, conn, signaling_requested, ip);
}

bool has_player(const SessionState& session, std::string_view conn) { return session.connections.contains(conn); }

void deliver_to_player(SessionState& session, std::string_view conn, LocalChunk chunk) {
    const auto found = session.connections.find(conn);
    if (found == session.connections.end()) return;
    auto& entry = found->second;
    const auto size = chunk.size();
    if (entry.queued_to_local->load(std::memory_order_relaxed) + size > local_queue_limit) {
        session.handle->emit(event::Log{"A player's local connection could not keep up — disconnecting it."});
        remove_player(session, conn, true, true);
        return;
    }
    entry.queued_to_local->fetch_add(size, std::memory_order_relaxed);
    // Refused once the local side has ended: the entry goes when its end is handled.
    if (!entry.to_local.push(std::move(chunk))) take_off(*entry.queued_to_local, size);
}

void close_player(SessionState& session, std::string_view conn, bool notify) {
    remove_player(session, conn, notify, false);
}

void on_player_data(SessionState& session, input::PlayerData& item) {
    const auto size = item.bytes.size() - payload_headroom;
    const auto* entry = entry_of(session, *item.from);
    if (!entry) {
        take_off(*session.relay_backlog, size);
        return;
    }
    if (session.handle->binary_frames && entry->binary_id) {
        write_binary_header(item.bytes, binary_kind_player_data, *entry->binary_id);
        session.send_frame(OutgoingFrame{true, std::move(item.bytes)}, size);
    } else {
        session.send_frame(OutgoingFrame{false, data_message(entry->origin->conn, payload_of(item.bytes))}, size);
    }
}

void on_player_closed(SessionState& session, const input::PlayerClosed& item) {
    if (entry_of(session, *item.from)) close_player(session, item.from->conn, true);
}

void publish_player_count(SessionState& session) {
    std::uint64_t players = 0;
    for (const auto& [conn, entry] : session.connections) players += entry.signaling ? 0 : 1;
    session.handle->player_count = players;
    session.handle->emit(event::PlayerCount{players});
}

void end_all_players(SessionState& session) {
    for (const auto& [conn, entry] : session.connections) entry.task.cancel();
    session.connections.clear();
}

}  // namespace lumenrift::tunnel

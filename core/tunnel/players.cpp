#include "tunnel/players.hpp"

#include "tunnel/proxy_header.hpp"
#include "tunnel/relay_messages_out.hpp"
#include "tunnel/payload_headroom.hpp"
#include "tunnel/tunnel_limits.hpp"
#include "tunnel/tunnel_task_end.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <chrono>
#include <memory>

namespace lumenrift::tunnel {

namespace {

namespace asio = boost::asio;

void open_player(SessionState& session, std::string_view conn, bool signaling, std::optional<std::string_view> ip) {
    const auto& settings = session.settings;
    const asio::ip::tcp::endpoint target(settings.local_ip.value_or(asio::ip::address_v4::loopback()),
                                         signaling ? settings.local_bedrock_port.value_or(0) : settings.local_tcp_port);
    auto& link = session.connections.open(conn, std::make_unique<PlayerLink>(session, std::string(conn), signaling, target));
    publish_player_count(session);
    std::string line = signaling ? "Bedrock signaling" : "Player";
    line += " connected";
    if (ip) {
        line += " from ";
        line += *ip;
    }
    line += " → " + address_text(target);
    session.handle->emit(event::Log{std::move(line)});
    // Queued before anything of the relay's can be: the server reads it first.
    if (!signaling && settings.proxy_protocol != ProxyProtocol::off)
        link.deliver_copy(proxy_header(settings.proxy_protocol, ip, target.address(), target.port()));
    // Started only now, so that what the link reports follows these events.
    session.connections.start(link, link.run(), tunnel_task_end(session.handle, "a player's connection"));
}

// `drop_queued`: the local server is not taking its data, so what waits for
// it is dropped and its connection closed at once. Otherwise the local writer
// writes what is already queued, then ends the local stream.
void remove_player(SessionState& session, std::string_view conn, bool notify, bool drop_queued) {
    auto* link = session.connections.close(conn);
    if (!link) return;
    if (drop_queued) {
        link->abort();
    } else {
        link->cancel();
    }
    if (notify) session.send_close(link->stream, close_message(link->conn));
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

namespace {

void drop_behind_player(SessionState& session, std::string_view conn) {
    session.handle->emit(event::Log{"A player's local connection could not keep up — disconnecting it."});
    remove_player(session, conn, true, true);
}

// The open player whose local server has taken nothing for the drain limit
// and has the most bytes waiting for it; nothing when every server moves.
// While the relay is behind, local servers are not read, and one that waits
// to send may take nothing meanwhile: it is not stuck (see holds_relay_back).
const PlayerLink* most_behind(const SessionState& session) {
    if (session.outbox.over_limit()) return nullptr;
    const auto since = std::chrono::steady_clock::now() - session.timings.local_drain_limit;
    const PlayerLink* found = nullptr;
    for (const auto& [conn, entry] : session.connections.open_peers()) {
        const auto& link = *entry.peer;
        if (link.behind_since(since) && (!found || link.queued() > found->queued())) found = &link;
    }
    return found;
}

// Room for `size` more bytes toward local servers within the tunnel's
// budget: closed players that linger go first, then open players whose
// servers stopped taking bytes, the one most behind first. Servers that
// take bytes hold the relay back long before the budget (holds_relay_back).
void make_local_room(SessionState& session, std::size_t size) {
    session.local.keep_budget(size);
    while (session.local.over_budget(size)) {
        const auto* link = most_behind(session);
        if (!link) return;
        drop_behind_player(session, std::string(link->conn));
    }
}

// The link that takes `size` more bytes for `conn`; none when `conn` is not
// open, or when it is too far behind and was disconnected for it.
PlayerLink* link_taking(SessionState& session, std::string_view conn, std::size_t size) {
    if (session.local.over_budget(size)) make_local_room(session, size);
    auto* link = session.connections.find(conn);
    if (!link) return nullptr;
    if (link->queued() + size > local_queue_limit) {
        drop_behind_player(session, conn);
        return nullptr;
    }
    return link;
}

}  // namespace

void deliver_to_player(SessionState& session, std::string_view conn, LocalChunk chunk) {
    if (auto* link = link_taking(session, conn, chunk.size())) {
        link->deliver(std::move(chunk));
    } else {
        session.pool->give(std::move(chunk.bytes));
    }
}

void copy_to_player(SessionState& session, std::string_view conn, std::span<const char> bytes) {
    if (auto* link = link_taking(session, conn, bytes.size())) link->deliver_copy(bytes);
}

void close_player(SessionState& session, std::string_view conn, bool notify) {
    remove_player(session, conn, notify, false);
}

void send_player_data(SessionState& session, const PlayerLink& link, MessageBuffer bytes) {
    const auto size = bytes.size() - payload_headroom;
    const auto* entry = session.connections.entry_of(link.conn, link);
    if (!entry || session.ended) {
        session.pool->give(std::move(bytes));
        return;
    }
    if (session.handle->binary_frames && entry->binary_id) {
        write_binary_header(bytes.data(), binary_kind_player_data, *entry->binary_id);
        session.send_stream(link.stream, OutgoingFrame{FrameKind::binary, {}, std::move(bytes)}, size);
        return;
    }
    auto text = data_message(link.conn, bytes.bytes_from(payload_headroom));
    session.pool->give(std::move(bytes));
    session.send_stream(link.stream, OutgoingFrame{FrameKind::text, std::move(text), {}}, size);
}

void player_ended(SessionState& session, const PlayerLink& link) {
    if (session.connections.entry_of(link.conn, link)) close_player(session, link.conn, true);
}

void publish_player_count(SessionState& session) {
    std::uint64_t players = 0;
    for (const auto& [conn, entry] : session.connections.open_peers()) players += entry.peer->signaling ? 0 : 1;
    session.handle->player_count = players;
    session.handle->emit(event::PlayerCount{players});
}

void end_all_players(SessionState& session) {
    // Taken out first: cancelling may call back into the session.
    for (auto* link : session.connections.close_all()) link->cancel();
}

}  // namespace lumenrift::tunnel

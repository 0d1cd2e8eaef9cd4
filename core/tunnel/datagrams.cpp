/*
 * Routes datagrams between the relay and the local servers, with one peer per id and kind of
 * traffic. A datagram from the relay passes the port, size and gate checks, then goes to its peer,
 * opened on first use. Answers come back through send_datagram_data and leave as binary or text
 * frames. Closing takes a peer off its table before cancelling it.
 */
#include "tunnel/datagrams.hpp"

#include "tunnel/relay_messages_out.hpp"
#include "tunnel/payload_headroom.hpp"
#include "tunnel/tunnel_limits.hpp"
#include "tunnel/tunnel_task_end.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <memory>

namespace lumenrift::tunnel {

namespace {

namespace asio = boost::asio;

PeerTable<DatagramPeer>& table_of(SessionState& session, bool voice) {
    return voice ? session.voice_sessions : session.udp_sessions;
}

void count_sessions(SessionState& session) {
    session.handle->datagram_count = session.udp_sessions.size() + session.voice_sessions.size();
}

// Datagrams wait for the ports the relay announced on this connection: voice
// needs its public port, and a Bedrock tunnel's game traffic its Bedrock port.
bool gate_open(const SessionState& session, bool voice) {
    if (voice) return session.handle->public_voice_port != 0;
    // Without a local Bedrock port there is nothing to wait for, and datagrams pass at once.
    return !session.settings.local_bedrock_port || session.handle->public_bedrock_port != 0;
}

}  // namespace

void deliver_datagram(SessionState& session, std::string_view conn, std::span<const char> datagram, bool voice) {
    const auto port = voice ? session.settings.local_voice_port : session.settings.local_udp_port;
    if (!port) return;
    // Dropped before the lookup, so that such a datagram neither opens a peer nor pushes back an
    // idle deadline.
    if (datagram.empty() || datagram.size() > datagram_max) return;
    if (!gate_open(session, voice)) return;
    auto& table = table_of(session, voice);
    if (auto* peer = table.find(conn)) {
        peer->send(datagram);
        return;
    }
    // The cap holds for each table by itself; peers already open were served above even when it is
    // reached.
    if (table.size() >= datagram_session_cap) return;

    const asio::ip::udp::endpoint target(session.settings.local_ip.value_or(asio::ip::address_v4::loopback()), *port);
    auto opened = std::make_unique<DatagramPeer>(session, std::string(conn), voice, target);
    // A peer the system gave no socket is closed at once.
    if (!opened->open()) {
        session.send_text(datagram_close_message(conn, voice));
        return;
    }
    auto& peer = table.open(conn, std::move(opened));
    count_sessions(session);
    table.start(peer, peer.run(), tunnel_task_end(session.handle, "a datagram peer"));
    peer.send(datagram);
}

void close_datagram_session(SessionState& session, std::string_view conn, bool notify, bool voice) {
    // The table still owns the peer until its task has ended, so it can be used below.
    auto* peer = table_of(session, voice).close(conn);
    if (!peer) return;
    peer->cancel();
    count_sessions(session);
    if (notify) session.send_text(datagram_close_message(peer->conn, voice));
}

void send_datagram_data(SessionState& session, const DatagramPeer& peer, MessageBuffer bytes) {
    // Matched by address as well as id: a closed peer must not send under an id that a newer peer
    // has taken.
    const auto* entry = table_of(session, peer.voice).entry_of(peer.conn, peer);
    if (!entry || session.ended) {
        session.pool->give(std::move(bytes));
        return;
    }
    if (session.handle->binary_frames && entry->binary_id) {
        write_binary_header(bytes.data(), peer.voice ? binary_kind_voice_datagram : binary_kind_datagram,
                            *entry->binary_id);
        session.send_datagram(OutgoingFrame{FrameKind::binary, {}, std::move(bytes)});
        return;
    }
    // The unused header room is skipped, and the message is built before the buffer goes back to
    // the pool.
    auto text = datagram_message(peer.conn, bytes.bytes_from(payload_headroom), peer.voice);
    session.pool->give(std::move(bytes));
    session.send_datagram(OutgoingFrame{FrameKind::text, std::move(text), {}});
}

void datagram_peer_ended(SessionState& session, const DatagramPeer& peer) {
    if (table_of(session, peer.voice).entry_of(peer.conn, peer)) close_datagram_session(session, peer.conn, true, peer.voice);
}

void end_all_datagram_sessions(SessionState& session) {
    for (auto* table : {&session.udp_sessions, &session.voice_sessions}) {
        // cancel() does not call back into the session, so no close messages go out here.
        for (auto* peer : table->close_all()) peer->cancel();
    }
    session.handle->datagram_count = 0;
}

}  // namespace lumenrift::tunnel

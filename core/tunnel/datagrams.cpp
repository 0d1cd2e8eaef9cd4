#include "tunnel/datagrams.hpp"

#include "tunnel/relay_messages_out.hpp"
#include "tunnel/tunnel_limits.hpp"

#include <boost/asio/ip/address_v4.hpp>

namespace lumenrift::tunnel {

namespace {

namespace asio = boost::asio;

DatagramTable& table_of(SessionState& session, bool voice) {
    return voice ? session.voice_sessions : session.udp_sessions;
}

const DatagramEntry* entry_of(SessionState& session, const Origin& origin, bool voice) {
    const auto& table = table_of(session, voice);
    const auto found = table.find(origin.conn);
    if (found == table.end() || found->second.origin->seq != origin.seq) return nullptr;
    return &found->second;
}

void count_sessions(SessionState& session) {
    session.handle->datagram_count = session.udp_sessions.size() + session.voice_sessions.size();
}

// Datagrams wait for the ports the relay announced on this connection: voice
// needs its public port, and a Bedrock tunnel's game traffic its Bedrock port.
bool gate_open(const SessionState& session, bool voice) {
    if (voice) return session.handle->public_voice_port != 0;
    return !session.settings.local_bedrock_port || session.handle->public_bedrock_port != 0;
}

}  // namespace

void deliver_datagram(SessionState& session, std::string_view conn, std::span<const char> datagram, bool voice) {
    const auto port = voice ? session.settings.local_voice_port : session.settings.local_udp_port;
    if (!port) return;
    if (datagram.empty() || datagram.size() > datagram_max) return;
    if (!gate_open(session, voice)) return;
    auto& table = table_of(session, voice);
    if (const auto found = table.find(conn); found != table.end()) {
        found->second.to_local.push(std::string(datagram.begin(), datagram.end()));
        return;
    }
    if (table.size() >= datagram_session_cap) return;

    auto origin = std::make_shared<const Origin>(Origin{std::string(conn), ++session.next_seq});
    const asio::ip::udp::endpoint target(session.settings.local_ip.value_or(asio::ip::address_v4::loopback()), *port);
    auto to_local = make_queue<std::string>();
    auto first = to_local.sender;
    auto task = start_datagram_task(session.executor,
                                    DatagramTaskArgs{origin, voice, target, std::move(to_local.receiver), session.outbound,
                                                     session.tag, session.timings.datagram_idle_limit});
    table.insert_or_assign(std::string(conn),
                           DatagramEntry{std::move(origin), std::move(to_local.sender), std::move(task), binary_id_of(conn)});
    count_sessions(session);
    // Only once the peer is counted: the task, on another thread, sends it at once.
    first.push(std::string(datagram.begin(), datagram.end()));
}

void close_datagram_session(SessionState& session, std::string_view conn, bool notify, bool voice) {
    auto& table = table_of(session, voice);
    const auto found = table.find(conn);
    if (found == table.end()) return;
    const auto entry = std::move(found->second);
    table.erase(found);
    entry.task.cancel();
    count_sessions(session);
    if (notify) session.send_text(datagram_close_message(entry.origin->conn, voice));
}

void on_datagram_data(SessionState& session, input::DatagramData& item) {
    const auto* entry = entry_of(session, *item.from, item.voice);
    if (!entry) return;
    if (session.handle->binary_frames && entry->binary_id) {
        write_binary_header(item.bytes, item.voice ? binary_kind_voice_datagram : binary_kind_datagram, *entry->binary_id);
        session.send_frame(OutgoingFrame{true, std::move(item.bytes)}, 0);
        return;
    }
    session.send_text(datagram_message(entry->origin->conn, payload_of(item.bytes), item.voice));
}

void on_datagram_closed(SessionState& session, const input::DatagramClosed& item) {
    if (entry_of(session, *item.from, item.voice)) close_datagram_session(session, item.from->conn, true, item.voice);
}

void end_all_datagram_sessions(SessionState& session) {
    for (auto* table : {&session.udp_sessions, &session.voice_sessions}) {
        for (const auto& [conn, entry] : *table) entry.task.cancel();
        table->clear();
    }
    session.handle->datagram_count = 0;
}

}  // namespace lumenrift::tunnel

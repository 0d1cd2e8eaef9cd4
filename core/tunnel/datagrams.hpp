#pragma once
// Datagram peers as the session sees them: which datagrams are let through,
// one local socket per peer, and what goes back to the relay. Called on the
// tunnel's executor only.

#include "tunnel/datagram_peer.hpp"
#include "tunnel/message_buffer.hpp"
#include "tunnel/session_state.hpp"

#include <span>
#include <string_view>

namespace lumenrift::tunnel {

// A datagram from the relay for peer `conn`; `voice` for voice traffic.
void deliver_datagram(SessionState& session, std::string_view conn, std::span<const char> datagram, bool voice);
// `notify`: the agent ends the peer and tells the relay.
void close_datagram_session(SessionState& session, std::string_view conn, bool notify, bool voice);
// A datagram from the local server: `bytes` holds the frame header's room,
// then the datagram. Dropped while the relay is behind.
void send_datagram_data(SessionState& session, const DatagramPeer& peer, MessageBuffer bytes);
// The peer ended by itself (idle, or its socket failed).
void datagram_peer_ended(SessionState& session, const DatagramPeer& peer);
// The session ends: every peer is cancelled, both tables emptied.
void end_all_datagram_sessions(SessionState& session);

}  // namespace lumenrift::tunnel

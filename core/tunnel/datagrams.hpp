#pragma once
// Datagram peers as the session sees them: which datagrams are let through,
// one task per peer, and what goes back to the relay. Called from the
// session task only.

#include "tunnel/session_state.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace lumenrift::tunnel {

// A datagram from the relay for peer `conn`; `voice` for voice traffic.
void deliver_datagram(SessionState& session, std::string_view conn, std::span<const char> datagram, bool voice);
// `notify`: the agent ends the peer and tells the relay.
void close_datagram_session(SessionState& session, std::string_view conn, bool notify, bool voice);
void on_datagram_data(SessionState& session, input::DatagramData& item);
void on_datagram_closed(SessionState& session, const input::DatagramClosed& item);
// The session ends: every peer's task is cancelled, both tables emptied.
void end_all_datagram_sessions(SessionState& session);

}  // namespace lumenrift::tunnel

#pragma once
// Player and Bedrock signaling connections as the session sees them: who is
// admitted, where the relay's bytes go, what goes back, and how an end on
// either side reaches the other. Called from the session task only.

#include "tunnel/session_state.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lumenrift::tunnel {

// A "connect" from the relay; `signaling_requested` when its "bedrock" was true.
void on_connect(SessionState& session, std::string_view conn, bool signaling_requested,
                std::optional<std::string_view> ip);
// Bytes from the relay for `conn`; nothing happens when it is not open.
void deliver_to_player(SessionState& session, std::string_view conn, LocalChunk chunk);
bool has_player(const SessionState& session, std::string_view conn);
// `notify`: the agent ends the connection and tells the relay.
void close_player(SessionState& session, std::string_view conn, bool notify);
void on_player_data(SessionState& session, input::PlayerData& item);
void on_player_closed(SessionState& session, const input::PlayerClosed& item);
// Counts players (signaling connections are not players) into the handle and an event.
void publish_player_count(SessionState& session);
// The session ends: every connection's task is cancelled, the table emptied.
void end_all_players(SessionState& session);

}  // namespace lumenrift::tunnel

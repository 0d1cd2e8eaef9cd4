#pragma once
// Player and Bedrock signaling connections as the session sees them: who is
// admitted, where the relay's bytes go, what goes back, and how an end on
// either side reaches the other. Called on the tunnel's executor only.

#include "tunnel/message_buffer.hpp"
#include "tunnel/player_link.hpp"
#include "tunnel/session_state.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumenrift::tunnel {

// A "connect" from the relay; `signaling_requested` when its "bedrock" was true.
void on_connect(SessionState& session, std::string_view conn, bool signaling_requested,
                std::optional<std::string_view> ip);
// Bytes from the relay for `conn`; nothing happens when it is not open.
void deliver_to_player(SessionState& session, std::string_view conn, LocalChunk chunk);
// The same, copied: for bytes that do not come in a buffer of their own size.
void copy_to_player(SessionState& session, std::string_view conn, std::span<const char> bytes);
bool has_player(const SessionState& session, std::string_view conn);
// `notify`: the agent ends the connection and tells the relay.
void close_player(SessionState& session, std::string_view conn, bool notify);
// What a local server sent: `bytes` holds the frame header's room, then the payload.
void send_player_data(SessionState& session, const PlayerLink& link, MessageBuffer bytes);
// The local side of `link` ended by itself.
void player_ended(SessionState& session, const PlayerLink& link);
// Counts players (signaling connections are not players) into the handle and an event.
void publish_player_count(SessionState& session);
// The session ends: every connection is cancelled, the table emptied.
void end_all_players(SessionState& session);

}  // namespace lumenrift::tunnel

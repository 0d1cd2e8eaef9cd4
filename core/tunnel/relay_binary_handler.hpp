#pragma once

#include "tunnel/session_state.hpp"

#include <string_view>

namespace lumenrift::tunnel {

// Acts on one binary frame from the relay. Bad frames are ignored, with a
// warning at most once per quiet time of the session. Player data takes the
// message over (leaving `message` empty, without room), so that its payload
// reaches the local server uncopied; a datagram is sent from it in place.
void handle_binary_frame(SessionState& session, MessageBuffer& message);
// The same for a message that may be borrowed from the relay connection
// (see ReadOutcome::message) rather than held in `buffer`: a payload handed
// over whole is copied into `buffer` first, as reading it there would have.
void handle_binary_frame(SessionState& session, std::string_view message, MessageBuffer& buffer);

}  // namespace lumenrift::tunnel

#pragma once

#include "tunnel/session_state.hpp"


namespace lumenrift::tunnel {

// Acts on one binary frame from the relay. Bad frames are ignored, with a
// warning at most once per quiet time of the session. Player data takes the
// message over (leaving `message` empty, without room), so that its payload
// reaches the local server uncopied; a datagram is sent from it in place.
void handle_binary_frame(SessionState& session, MessageBuffer& message);

}  // namespace lumenrift::tunnel

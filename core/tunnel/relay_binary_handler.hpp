#pragma once

#include "tunnel/session_state.hpp"

#include <string>

namespace lumenrift::tunnel {

// Acts on one binary frame from the relay. Bad frames are ignored, with a
// warning at most once per quiet time of the session. Player data takes the
// message over, so that its payload reaches the local server uncopied.
void handle_binary_frame(SessionState& session, std::string& message);

}  // namespace lumenrift::tunnel

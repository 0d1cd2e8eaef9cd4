#pragma once

#include "tunnel/session_state.hpp"

#include <string_view>

namespace lumenrift::tunnel {

// Acts on one text frame from the relay. True when the session must end so
// that the tunnel registers again (voice switched on or off by a new rank).
bool handle_text_frame(SessionState& session, std::string_view text);

}  // namespace lumenrift::tunnel

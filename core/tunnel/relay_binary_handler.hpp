#pragma once

#include "tunnel/session_state.hpp"

#include <cstdint>
#include <span>

namespace lumenrift::tunnel {

// Acts on one binary frame from the relay. Bad frames are ignored, with a
// warning at most once per quiet time of the session.
void handle_binary_frame(SessionState& session, std::span<const std::uint8_t> message);

}  // namespace lumenrift::tunnel

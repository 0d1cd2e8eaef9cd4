#pragma once
// What the relay connection takes at most.

#include <cstddef>

namespace lumenrift::net {

// Largest incoming WebSocket message and frame.
inline constexpr std::size_t max_relay_message = 4'194'304;

}  // namespace lumenrift::net

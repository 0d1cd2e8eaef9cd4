#pragma once

#include "tunnel/binary_frame.hpp"

#include <cstddef>

namespace lumenrift::tunnel {

// Room kept in front of every payload read from a local server: the binary
// frame header is written there, so the payload is not copied again.
inline constexpr std::size_t payload_headroom = binary_header_size;

}  // namespace lumenrift::tunnel

#pragma once

#include "tunnel/relay_socket.hpp"

#include <cstdint>

namespace lumenrift::tunnel {

// One frame for a session's writer.
struct WriterItem {
    OutgoingFrame frame;
    // Bytes of player data in this frame that count towards the relay backlog;
    // taken off once written, whatever the outcome.
    std::uint64_t counted = 0;
};

}  // namespace lumenrift::tunnel

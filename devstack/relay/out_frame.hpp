#pragma once
// One WebSocket message for an agent, as it waits to be written.

#include <string>

namespace lumenrift::devstack {

struct OutFrame {
    std::string bytes;
    bool binary = false;
};

}  // namespace lumenrift::devstack

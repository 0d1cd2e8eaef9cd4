#pragma once
// The agent's first message: which token it registers and what it asks for.

#include "result.hpp"

#include <string>
#include <string_view>

namespace lumenrift::devstack {

struct Registration {
    std::string token;
    bool binary_frames = false;  // offered "bin": 1
    bool udp = false;
    bool bedrock = false;
    bool voice = false;  // "voice" or "voice_auto"
};

// The failure's message is what the agent is told in an "error" message.
Result<Registration> read_registration(std::string_view text);

}  // namespace lumenrift::devstack

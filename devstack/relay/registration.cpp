/*
 * Checks that an agent's first message is a registration with a non-empty token, then reads the
 * options it asks for.
 */
#include "relay/registration.hpp"

#include "json/read.hpp"

namespace lumenrift::devstack {

Result<Registration> read_registration(std::string_view text) {
    const auto message = json::parse_object(text);
    if (!message || json::string_member(*message, "type") != "register")
        return fail("The first message must be a registration.");
    const auto token = json::string_member(*message, "token");
    if (!token || token->empty()) return fail("The registration needs a token.");

    // Comparing with true makes an empty result count as off.
    const auto flag = [&](std::string_view key) { return json::bool_member(*message, key) == true; };
    Registration registration;
    registration.token = std::string(*token);
    // Any number but 1, such as `"bin": 2`, leaves binary frames off without failing the
    // registration.
    registration.binary_frames = json::int_member(*message, "bin") == 1;
    registration.udp = flag("udp");
    registration.bedrock = flag("bedrock");
    registration.voice = flag("voice") || flag("voice_auto");
    return registration;
}

}  // namespace lumenrift::devstack

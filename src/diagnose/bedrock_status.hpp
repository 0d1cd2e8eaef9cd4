#pragma once
// RakNet's unconnected ping and the pong a Minecraft Bedrock server answers
// it with, as bytes. Pure: the network is elsewhere.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumenrift::diagnose {

std::vector<std::uint8_t> bedrock_ping(std::uint64_t time, std::uint64_t client_guid);

struct BedrockStatus {
    std::string motd;
    std::string version;  // e.g. "1.21.50"
    std::int64_t protocol = 0;
    std::int64_t online = 0;
    std::int64_t max = 0;
    std::string world;  // the second line of the MOTD
};

// The status in an unconnected pong; nothing when the datagram is not one,
// or its text is not the "MCPE;…" advertisement of a Minecraft server.
std::optional<BedrockStatus> read_bedrock_pong(std::span<const std::uint8_t> datagram);

}  // namespace lumenrift::diagnose

#pragma once
// The text messages the relay sends to an agent, compact JSON with "type"
// first and the other members in the order the agent lists them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumenrift::devstack {

struct PortAnswer {
    std::uint16_t port = 0;
    std::optional<std::uint16_t> bedrock_port;
    std::optional<std::uint16_t> voice_port;
    bool binary_frames = false;
    std::string rank;
};

std::string port_message(const PortAnswer& answer);
std::string pong_message(std::string_view rank);
// "ip" only when there is one to send.
std::string connect_message(std::string_view conn, bool bedrock, std::optional<std::string_view> ip);
// "close", "udp_close" or "voice_udp_close".
std::string conn_message(std::string_view type, std::string_view conn);
// "data", "udp" or "voice_udp" with the bytes in base64.
std::string payload_message(std::string_view type, std::string_view conn, std::span<const std::uint8_t> bytes);
std::string name_message(std::string_view name, std::string_view address);
// "error" or "name_error".
std::string refusal_message(std::string_view type, std::string_view message);

}  // namespace lumenrift::devstack

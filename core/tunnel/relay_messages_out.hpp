#pragma once
// The text frames the agent sends to the relay: one compact JSON object each,
// keys in the order the relay reads them. Every builder returns the finished
// frame; the data-carrying ones write it into a single buffer.

#include "tunnel/tunnel_settings.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumenrift::tunnel {

enum class VoiceRequest { none, voice, voice_auto };

// What the registration announces. Borrows its texts.
struct RegisterFlags {
    std::string_view token;
    std::optional<std::string_view> client;
    bool udp = false;
    bool bedrock = false;
    VoiceRequest voice = VoiceRequest::none;
};

RegisterFlags register_flags_of(const TunnelSettings& settings);

// {"type":"register","token":…,"bin":1[,"client":…][,"udp":true][,"bedrock":true][,"voice"|"voice_auto":true]}
std::string register_message(const RegisterFlags& flags);
std::string ping_message();
// Player bytes as base64 under "data".
std::string data_message(std::string_view conn, std::span<const std::uint8_t> bytes);
// One datagram as base64: "udp", or "voice_udp" for voice traffic.
std::string datagram_message(std::string_view conn, std::span<const std::uint8_t> datagram, bool voice);
std::string close_message(std::string_view conn);
// "udp_close", or "voice_udp_close" for a voice peer.
std::string datagram_close_message(std::string_view conn, bool voice);
std::string claim_name_message(std::string_view name);
std::string release_name_message();

}  // namespace lumenrift::tunnel

#pragma once
// Status events of one tunnel, in the order things happen. The owner turns
// them into console lines, reports and launcher events; the engine itself
// never prints.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace lumenrift::tunnel {

namespace event {

// "connecting", "reconnecting", "online" or "stopped".
struct State {
    std::string word;
};
struct Log {
    std::string text;
};
struct RelayError {
    std::string text;
};
struct Online {
    std::uint16_t public_port = 0;
    std::optional<std::uint16_t> public_bedrock_port;
};
struct PlayerCount {
    std::uint64_t players = 0;
};
struct Latency {
    std::uint64_t milliseconds = 0;
};
struct Rank {
    std::optional<std::string> rank;
};
struct VoicePort {
    std::optional<std::uint16_t> port;
};
struct Name {
    std::string name;
    std::string address;
};
struct NameError {
    std::string text;
};
struct ListingError {
    std::string text;
};
struct BedrockError {
    std::string text;
};
struct VoiceError {
    std::string text;
};
struct Notice {
    std::string text;
    std::uint64_t seconds = 0;
};
struct Wake {};
// The last event of a tunnel run.
struct Stopped {};

}  // namespace event

using TunnelEvent =
    std::variant<event::State, event::Log, event::RelayError, event::Online, event::PlayerCount, event::Latency,
                 event::Rank, event::VoicePort, event::Name, event::NameError, event::ListingError,
                 event::BedrockError, event::VoiceError, event::Notice, event::Wake, event::Stopped>;

}  // namespace lumenrift::tunnel

/*
 * Turns a tunnel event into text: a fixed keyword, then the values the event carries, if it has
 * any. The visitor is instantiated once per event type, and the compile-time comparisons leave
 * just the matching return in each instance. It keeps no state and adds no line end, so a caller
 * that wants one must supply it.
 */
#include "event_line.hpp"

#include <type_traits>
#include <variant>

namespace lumenrift::bench {

std::string event_line(const tunnel::TunnelEvent& event) {
    namespace ev = tunnel::event;
    // A new event type needs a branch of its own here, because nothing after the last comparison
    // returns a string.
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ev::State>) return "state " + e.word;
            if constexpr (std::is_same_v<E, ev::Log>) return "log " + e.text;
            if constexpr (std::is_same_v<E, ev::RelayError>) return "relay-error " + e.text;
            if constexpr (std::is_same_v<E, ev::Online>) return "online " + std::to_string(e.public_port);
            if constexpr (std::is_same_v<E, ev::PlayerCount>) return "players " + std::to_string(e.players);
            if constexpr (std::is_same_v<E, ev::Latency>) return "latency " + std::to_string(e.milliseconds);
            // A missing rank prints as "rank none", so the line still has a second word.
            if constexpr (std::is_same_v<E, ev::Rank>) return "rank " + e.rank.value_or("none");
            if constexpr (std::is_same_v<E, ev::VoicePort>)
                return "voice-port " + (e.port ? std::to_string(*e.port) : std::string("none"));
            if constexpr (std::is_same_v<E, ev::Name>) return "name " + e.name + " " + e.address;
            if constexpr (std::is_same_v<E, ev::NameError>) return "name-error " + e.text;
            if constexpr (std::is_same_v<E, ev::ListingError>) return "listing-error " + e.text;
            if constexpr (std::is_same_v<E, ev::BedrockError>) return "bedrock-error " + e.text;
            if constexpr (std::is_same_v<E, ev::VoiceError>) return "voice-error " + e.text;
            if constexpr (std::is_same_v<E, ev::Notice>) return "notice " + e.text;
            if constexpr (std::is_same_v<E, ev::Wake>) return "wake";
            if constexpr (std::is_same_v<E, ev::Stopped>) return "stopped";
        },
        event);
}

}  // namespace lumenrift::bench

/*
 * Turns one text frame from the relay into changes to the session and events on its handle. The
 * frame is parsed once, and the result is dispatched on its type at compile time. Connection and
 * datagram messages go on to the player and datagram functions, while the rest update the handle
 * or emit events here. A port message fills in the public ports and rank and marks the session
 * registered. A pong reports latency and may carry a new rank; it is the one message whose
 * handling can return true and so end the session.
 */
#include "tunnel/relay_text_handler.hpp"

#include "encoding/base64.hpp"
#include "tunnel/datagrams.hpp"
#include "tunnel/players.hpp"
#include "tunnel/relay_messages_in.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <type_traits>

namespace lumenrift::tunnel {

namespace {

// The fallback stands in for an absent text, not an empty one: a message that is present but ""
// stays "". The result is a copy, so an event does not depend on the frame's storage.
std::string text_or(const std::optional<std::string_view>& text, std::string_view fallback) {
    return std::string(text ? *text : fallback);
}

// A port that is present but not marked plain counts as absent, and its value is not looked at.
std::optional<std::uint16_t> plain_port(const std::optional<inbound::PortNumber>& port) {
    if (port && port->plain) return port->value;
    return std::nullopt;
}

// The handle is filled in step by step, each value stored before the event that announces it, so a
// listener that looks at the handle finds the new value there.
void on_port(SessionState& session, const inbound::Port& port) {
    auto& handle = *session.handle;
    const auto& settings = session.settings;
    handle.online = true;
    handle.binary_frames = port.bin_is_plain_one;

    // A Bedrock port from the relay counts only when a local one is configured. The handle stores
    // 0 for "none", while the Online event carries an empty optional.
    const auto bedrock = settings.local_bedrock_port ? plain_port(port.bedrock_port) : std::nullopt;
    handle.public_bedrock_port = bedrock.value_or(0);
    const std::uint16_t public_port = port.port.plain ? port.port.value : 0;
    handle.emit(event::State{"online"});
    handle.emit(event::Online{public_port, bedrock});

    const auto voice = settings.local_voice_port ? plain_port(port.voice_port) : std::nullopt;
    handle.public_voice_port = voice.value_or(0);
    std::optional<std::string> rank;
    if (port.rank) rank.emplace(*port.rank);
    // Stored before the event, because the next line moves the string out. A port message without
    // a rank clears the stored one.
    handle.set_rank(rank);
    handle.emit(event::Rank{std::move(rank)});
    handle.emit(event::VoicePort{voice});

    // With `voice_auto` set, a missing voice port is not logged.
    if (settings.local_voice_port && !voice && !settings.voice_auto)
        handle.emit(event::Log{"Voice chat is unavailable on this relay or requires Supporter Plus."});
    handle.emit(event::Log{"Tunnel is live on public port " + std::to_string(public_port) + "."});
    if (settings.local_bedrock_port && !bedrock)
        handle.emit(event::BedrockError{
            "Bedrock needs an updated relay with a separate TCP and UDP port. Java is still available."});
    session.registered = true;
}

// Returns true when the session must end for a new registration. Latency is measured from the
// latest ping, since `SessionState::ping` overwrites the time, and is reported even when the pong
// has no rank.
bool on_pong(SessionState& session, const inbound::Pong& pong) {
    auto& handle = *session.handle;
    if (session.ping_sent_at) {
        const auto since = std::chrono::steady_clock::now() - *session.ping_sent_at;
        handle.emit(event::Latency{
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count())});
    }
    // A pong without a rank leaves the stored one alone, unlike a port message without one.
    if (!pong.rank) return false;
    const auto previous = handle.rank();
    if (previous && *previous == *pong.rank) return false;
    std::string rank(*pong.rank);
    handle.set_rank(rank);
    handle.emit(event::Rank{rank});
    // Voice is granted per registration: a rank that turns it on or off needs a new one.
    const auto& settings = session.settings;
    // The ranks differ here, so at most one of them is "supporter_plus". No rank to
    // "supporter_plus" gives true, as does "supporter_plus" to "basic"; "basic" to "other" gives
    // false. Without a local voice port or `voice_auto`, the session goes on with the new rank.
    return settings.voice_auto && settings.local_voice_port &&
           ((previous && *previous == "supporter_plus") || rank == "supporter_plus");
}

}  // namespace

bool handle_text_frame(SessionState& session, std::string_view text) {
    const auto input = parse_relay_text(text);
    auto& handle = *session.handle;
    return std::visit(
        [&](const auto& message) -> bool {
            using M = std::decay_t<decltype(message)>;
            if constexpr (std::is_same_v<M, inbound::Malformed>) {
                handle.emit(event::Log{malformed_line(message.type_shown)});
            } else if constexpr (std::is_same_v<M, inbound::Port>) {
                on_port(session, message);
            } else if constexpr (std::is_same_v<M, inbound::Pong>) {
                return on_pong(session, message);
            } else if constexpr (std::is_same_v<M, inbound::Name>) {
                handle.emit(event::Name{text_or(message.name, ""), text_or(message.address, "")});
            } else if constexpr (std::is_same_v<M, inbound::NameError>) {
                handle.emit(event::NameError{text_or(message.message, "Could not set that address.")});
            } else if constexpr (std::is_same_v<M, inbound::ListingError>) {
                handle.emit(event::ListingError{text_or(message.message, "Could not list this server.")});
            } else if constexpr (std::is_same_v<M, inbound::Notice>) {
                handle.emit(event::Notice{text_or(message.message, ""), message.seconds});
            } else if constexpr (std::is_same_v<M, inbound::Wake>) {
                handle.emit(event::Wake{});
            } else if constexpr (std::is_same_v<M, inbound::Error>) {
                handle.emit(event::RelayError{text_or(message.message, "relay rejected the connection")});
                handle.emit(event::Log{"Relay error: " + text_or(message.message, "unknown")});
            } else if constexpr (std::is_same_v<M, inbound::UdpError>) {
                // Cleared before the events go out, so the handle no longer shows a Bedrock port
                // when they arrive.
                handle.public_bedrock_port = 0;
                const auto line = text_or(message.message, "Bedrock forwarding is unavailable.");
                handle.emit(event::BedrockError{line});
                handle.emit(event::Log{"Relay: " + line});
            } else if constexpr (std::is_same_v<M, inbound::VoiceError>) {
                const auto line = text_or(message.message, "Voice chat forwarding is unavailable.");
                handle.emit(event::VoiceError{line});
                handle.emit(event::Log{"Relay: " + line});
            } else if constexpr (std::is_same_v<M, inbound::Connect>) {
                on_connect(session, message.conn, message.bedrock, message.ip);
            } else if constexpr (std::is_same_v<M, inbound::Data>) {
                // Checked before decoding, so data for an id that is not in the table costs no
                // base64 work.
                if (!has_player(session, message.conn)) return false;
                // Data that does not decode is dropped silently, and the connection stays open.
                if (const auto bytes = encoding::base64_decode_string(message.data))
                    copy_to_player(session, message.conn, *bytes);
            } else if constexpr (std::is_same_v<M, inbound::Datagram>) {
                if (const auto datagram = encoding::base64_decode_string(message.data))
                    deliver_datagram(session, message.conn, *datagram, message.voice);
            } else if constexpr (std::is_same_v<M, inbound::Close>) {
                close_player(session, message.conn, false);
            } else if constexpr (std::is_same_v<M, inbound::DatagramClose>) {
                close_datagram_session(session, message.conn, false, message.voice);
            }
            // Unparsable and Unknown are dropped without a word.
            return false;
        },
        input.message);
}

}  // namespace lumenrift::tunnel

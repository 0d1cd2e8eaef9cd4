#include "relay/agent_messages.hpp"

#include "encoding/base64.hpp"
#include "json/read.hpp"
#include "relay/agent_datagrams.hpp"
#include "relay/agent_players.hpp"
#include "relay/agent_state.hpp"
#include "net/binary_frame.hpp"
#include "relay/relay_core.hpp"
#include "relay/relay_messages.hpp"

#include <boost/json/object.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumenrift::devstack {

namespace {

constexpr std::size_t max_name = 32;

// Accepts 1 to 32 characters from a-z, 0-9 and the hyphen: "my-base2" passes, while "My_Base"
// fails on its capitals and its underscore.
bool valid_name(std::string_view name) {
    return !name.empty() && name.size() <= max_name && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
           });
}

void claim_name(AgentState& agent, std::string_view name) {
    if (!valid_name(name)) {
        agent.outbox.push_control_text(refusal_message("name_error", "That address name is not valid."));
        return;
    }
    if (!agent.relay->names().claim(std::string(name), agent.registration.token)) {
        agent.outbox.push_control_text(refusal_message("name_error", "That address name is taken."));
        return;
    }
    const std::string address = std::string(name) + ".play.localhost";
    agent.outbox.push_control_text(name_message(name, address));
    agent.log("holds the address " + address);
}

// One text message from the agent, parsed.
struct TextMessage {
    // The type, the conn and the fields all refer to the object parsed in handle_text_message, so
    // a handler must copy whatever it wants to keep after it returns.
    std::string_view type;
    const boost::json::object& fields;
    std::optional<std::string_view> conn;
};

// The bytes of a "data", "udp" or "voice_udp" message; nothing, with a line,
// when it has no conn or its base64 is bad.
std::optional<std::vector<std::uint8_t>> payload_of(const AgentParts& parts, const TextMessage& message) {
    const auto data = json::string_member(message.fields, "data");
    // Both members are required before anything is decoded. A handler that gets bytes back may
    // therefore dereference message.conn without testing it again.
    auto bytes = message.conn && data ? encoding::base64_decode(*data) : std::nullopt;
    if (!bytes) parts.agent.log("ignored a \"" + std::string(message.type) + "\" message without a conn or with bad base64");
    return bytes;
}

void on_ping(const AgentParts& parts, const TextMessage&) {
    parts.agent.outbox.push_control_text(pong_message(parts.agent.relay->rank()));
}

void on_player_data(const AgentParts& parts, const TextMessage& message) {
    if (const auto bytes = payload_of(parts, message)) parts.players.to_player(*message.conn, *bytes);
}

void on_game_datagram(const AgentParts& parts, const TextMessage& message) {
    if (const auto bytes = payload_of(parts, message)) parts.datagrams.to_peer(*message.conn, false, *bytes);
}

void on_voice_datagram(const AgentParts& parts, const TextMessage& message) {
    if (const auto bytes = payload_of(parts, message)) parts.datagrams.to_peer(*message.conn, true, *bytes);
}

void on_player_close(const AgentParts& parts, const TextMessage& message) {
    // Closing needs no payload, so a close without a conn is dropped here without a log line.
    if (message.conn) parts.players.close_player(*message.conn);
}

void on_game_peer_close(const AgentParts& parts, const TextMessage& message) {
    if (message.conn) parts.datagrams.close_peer(*message.conn, false);
}

void on_voice_peer_close(const AgentParts& parts, const TextMessage& message) {
    if (message.conn) parts.datagrams.close_peer(*message.conn, true);
}

void on_claim_name(const AgentParts& parts, const TextMessage& message) {
    // A missing name becomes an empty one, which valid_name rejects, so the agent still gets a
    // name_error in reply.
    claim_name(parts.agent, json::string_member(message.fields, "name").value_or(""));
}

void on_release_name(const AgentParts& parts, const TextMessage&) {
    parts.agent.relay->names().release(parts.agent.registration.token);
    parts.agent.outbox.push_control_text(name_message("", ""));
}

using TextHandler = void (*)(const AgentParts&, const TextMessage&);

struct TextRoute {
    std::string_view type;
    TextHandler handler;
};

// Sorted by type, for a binary search.
constexpr std::array text_routes{
    TextRoute{"claim_name", on_claim_name},
    TextRoute{"close", on_player_close},
    TextRoute{"data", on_player_data},
    TextRoute{"ping", on_ping},
    TextRoute{"release_name", on_release_name},
    TextRoute{"udp", on_game_datagram},
    TextRoute{"udp_close", on_game_peer_close},
    TextRoute{"voice_udp", on_voice_datagram},
    TextRoute{"voice_udp_close", on_voice_peer_close},
};
// An entry added out of order stops the build here; otherwise the binary search could miss
// handlers that are in the table.
static_assert(std::is_sorted(text_routes.begin(), text_routes.end(),
                             [](const TextRoute& a, const TextRoute& b) { return a.type < b.type; }));

TextHandler text_handler_for(std::string_view type) {
    // The search stops at the first type that is not less than the wanted one, which need not be
    // equal: "pong" lands on "release_name". The comparison below turns such a near miss into
    // nullptr.
    const auto found = std::lower_bound(text_routes.begin(), text_routes.end(), type,
                                        [](const TextRoute& route, std::string_view wanted) { return route.type < wanted; });
    return found != text_routes.end() && found->type == type ? found->handler : nullptr;
}

}  // namespace

void handle_text_message(const AgentParts& parts, std::string_view text) {
    const auto fields = json::parse_object(text);
    if (!fields) {
        parts.agent.log("ignored a text frame that is not a JSON object");
        return;
    }
    // A message without a type gets an empty one, which matches no route and is logged below like
    // an unknown type.
    const TextMessage message{json::string_member(*fields, "type").value_or(""), *fields,
                              json::string_member(*fields, "conn")};
    const auto handler = text_handler_for(message.type);
    if (handler == nullptr) {
        parts.agent.log("ignored a text frame of type \"" + shown(message.type) + "\"");
        return;
    }
    handler(parts, message);
}

void handle_binary_message(const AgentParts& parts, std::string_view message) {
    if (!parts.agent.registration.binary_frames) {
        parts.agent.log("ignored a binary frame: it did not offer binary frames");
        return;
    }
    const auto parsed = net::parse_binary_frame(bytes_of(message));
    const auto* frame = std::get_if<net::BinaryFrame>(&parsed);
    if (!frame) {
        parts.agent.log("ignored a binary frame that is too short or of an unknown kind");
        return;
    }
    if (frame->payload.empty()) return;
    if (frame->kind == net::binary_kind_player_data) {
        parts.players.to_player(frame->conn(), frame->payload);
    } else {
        parts.datagrams.to_peer(frame->conn(), frame->kind == net::binary_kind_voice_datagram, frame->payload);
    }
}

}  // namespace lumenrift::devstack

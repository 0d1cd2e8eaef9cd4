#include "relay/agent_messages.hpp"

#include "encoding/base64.hpp"
#include "json/read.hpp"
#include "relay/agent_datagrams.hpp"
#include "relay/agent_players.hpp"
#include "relay/agent_state.hpp"
#include "relay/binary_frame.hpp"
#include "relay/relay_core.hpp"
#include "relay/relay_messages.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace lumenrift::devstack {

namespace {

constexpr std::size_t max_name = 32;

bool valid_name(std::string_view name) {
    return !name.empty() && name.size() <= max_name && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
           });
}

void claim_name(AgentState& agent, std::string_view name) {
    if (!valid_name(name)) {
        agent.outbox.push_text(refusal_message("name_error", "That address name is not valid."));
        return;
    }
    if (!agent.relay->names().claim(std::string(name), agent.registration.token)) {
        agent.outbox.push_text(refusal_message("name_error", "That address name is taken."));
        return;
    }
    const std::string address = std::string(name) + ".play.localhost";
    agent.outbox.push_text(name_message(name, address));
    agent.log("holds the address " + address);
}

}  // namespace

void handle_text_message(const AgentParts& parts, std::string_view text) {
    auto& agent = parts.agent;
    const auto message = json::parse_object(text);
    if (!message) {
        agent.log("ignored a text frame that is not a JSON object");
        return;
    }
    const std::string_view type = json::string_member(*message, "type").value_or("");
    const auto conn = json::string_member(*message, "conn");

    if (type == "ping") {
        agent.outbox.push_text(pong_message(agent.relay->rank()));
    } else if (type == "data" || type == "udp" || type == "voice_udp") {
        const auto data = json::string_member(*message, "data");
        auto bytes = conn && data ? encoding::base64_decode(*data) : std::nullopt;
        if (!bytes) {
            agent.log("ignored a \"" + std::string(type) + "\" message without a conn or with bad base64");
        } else if (type == "data") {
            parts.players.to_player(*conn, std::move(*bytes));
        } else {
            parts.datagrams.to_peer(*conn, type == "voice_udp", *bytes);
        }
    } else if (type == "close") {
        if (conn) parts.players.close_player(*conn);
    } else if (type == "udp_close" || type == "voice_udp_close") {
        if (conn) parts.datagrams.close_peer(*conn, type == "voice_udp_close");
    } else if (type == "claim_name") {
        claim_name(agent, json::string_member(*message, "name").value_or(""));
    } else if (type == "release_name") {
        agent.relay->names().release(agent.registration.token);
        agent.outbox.push_text(name_message("", ""));
    } else {
        agent.log("ignored a text frame of type \"" + shown(type) + "\"");
    }
}

void handle_binary_message(const AgentParts& parts, std::string_view message) {
    if (!parts.agent.registration.binary_frames) {
        parts.agent.log("ignored a binary frame: it did not offer binary frames");
        return;
    }
    const auto frame = read_binary_frame(message);
    if (!frame) {
        parts.agent.log("ignored a binary frame that is too short or of an unknown kind");
        return;
    }
    if (frame->payload.empty()) return;
    if (frame->kind == FrameKind::player) {
        parts.players.to_player(frame->conn, std::vector<std::uint8_t>(frame->payload.begin(), frame->payload.end()));
    } else {
        parts.datagrams.to_peer(frame->conn, frame->kind == FrameKind::voice, bytes_of(frame->payload));
    }
}

}  // namespace lumenrift::devstack

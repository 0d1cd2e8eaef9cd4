/*
 * Turns the parsed sync answer into plain tunnel definitions. read_tunnel_definitions finds the
 * array and hands its elements one at a time to read_tunnel_definition, which checks the id and
 * port and passes the descriptive texts through clean_text. The results own their texts and share
 * nothing with the JSON value, and same_launch compares two of them. Unusable input gives fewer or
 * emptier results, not an error.
 */
#include "runner/tunnel_definition.hpp"

#include "json/read.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace lumenrift::runner {

namespace {

// Counted in code points, not bytes, so a cleaned text can hold up to 400 bytes.
constexpr std::size_t text_limit = 100;

// Length of the UTF-8 sequence that starts with `lead`; the text comes from
// the JSON parser, which only lets well-formed UTF-8 through.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

char32_t code_point(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
    switch (sequence.size()) {
        case 1: return byte(0);
        // For example C2 85 gives (0x02 << 6) | 0x05 = 0x85, a C1 control that clean_text drops.
        case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string text_member(const boost::json::object& object, std::string_view key) {
    return clean_text(json::string_member(object, key).value_or(""));
}

}  // namespace

// A change in id, name, enabled or blocked alone still gives true.
bool same_launch(const TunnelDefinition& running, const TunnelDefinition& wanted) {
    return running.type == wanted.type && running.local_ip == wanted.local_ip &&
           running.local_port == wanted.local_port && running.region == wanted.region &&
           running.proxy_protocol == wanted.proxy_protocol;
}

std::string clean_text(std::string_view text) {
    std::string kept;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size() && characters < text_limit;) {
        // The min keeps a sequence inside the text, so neither substr nor `at` passes its end.
        const auto length = std::min(sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
        const auto sequence = text.substr(at, length);
        at += length;
        // A dropped character does not count: two tabs and 100 letters keep all 100 letters.
        if (is_control(code_point(sequence))) continue;
        kept += sequence;
        ++characters;
    }
    return kept;
}

std::optional<TunnelDefinition> read_tunnel_definition(const boost::json::value& element) {
    const auto* object = element.if_object();
    if (!object) return std::nullopt;
    const auto id = json::uint_member(*object, "id");
    const auto port = json::uint_member(*object, "localPort");
    // Checked before the cast below, which would turn 65536 into port 0.
    if (!id || !port || *port == 0 || *port > 65535) return std::nullopt;
    TunnelDefinition definition;
    definition.id = *id;
    definition.name = text_member(*object, "name");
    definition.type = text_member(*object, "type");
    definition.local_ip = text_member(*object, "localIp");
    definition.local_port = static_cast<std::uint16_t>(*port);
    definition.region = text_member(*object, "region");
    definition.proxy_protocol =
        tunnel::proxy_protocol_named(text_member(*object, "proxyProtocol")).value_or(tunnel::ProxyProtocol::off);
    definition.enabled = json::bool_member(*object, "enabled").value_or(false);
    // Kept as received, neither cleaned nor cut; an empty reason still makes blocked present.
    if (const auto blocked = json::string_member(*object, "blocked")) definition.blocked.emplace(*blocked);
    return definition;
}

std::vector<TunnelDefinition> read_tunnel_definitions(const boost::json::value& sync_answer) {
    std::vector<TunnelDefinition> definitions;
    const auto* object = sync_answer.if_object();
    const auto* tunnels = object ? json::array_member(*object, "tunnels") : nullptr;
    if (!tunnels) return definitions;
    for (const auto& element : *tunnels) {
        if (auto definition = read_tunnel_definition(element)) definitions.push_back(std::move(*definition));
    }
    return definitions;
}

// Not cleaned, because the revision goes back to the service exactly as it was received.
std::string sync_revision(const boost::json::value& sync_answer) {
    const auto* object = sync_answer.if_object();
    if (!object) return {};
    return std::string(json::string_member(*object, "revision").value_or(""));
}

}  // namespace lumenrift::runner

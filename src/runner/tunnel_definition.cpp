#include "runner/tunnel_definition.hpp"

#include "encoding/console_text.hpp"
#include "json/read.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace lumenrift::runner {

namespace {

// Counted in code points, not bytes, so a cleaned text can hold up to 400 bytes.
constexpr std::size_t text_limit = 100;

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

std::string clean_text(std::string_view text) { return encoding::console_text(text, text_limit); }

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

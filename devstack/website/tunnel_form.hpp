#pragma once
// The tunnel form of the website: what a person typed, and whether it makes
// a tunnel definition. A refused form goes back to the person as typed, with
// a message for each field that is wrong.

#include <cstdint>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::devstack {

// A value the form offers and how the page names it.
struct Choice {
    std::string_view value;
    std::string_view label;
};

inline constexpr Choice tunnel_types[] = {
    {"minecraft-java", "Minecraft Java"}, {"minecraft-bedrock", "Minecraft Bedrock"},
    {"tcp", "TCP"}, {"udp", "UDP"}, {"both", "TCP and UDP"},
};
inline constexpr Choice tunnel_regions[] = {
    {"auto", "Automatic (fastest)"}, {"in", "India"}, {"eu", "Europe"}, {"la", "Los Angeles"},
};
// How players' addresses reach the game server: not at all (it sees the
// agent's), or first on each connection with the PROXY protocol.
inline constexpr Choice tunnel_proxy_protocols[] = {
    {"off", "Off"}, {"v1", "PROXY protocol v1"}, {"v2", "PROXY protocol v2"},
};

// The label of `value` among `choices`, or `value` itself when none has it.
std::string_view label_of(std::span<const Choice> choices, std::string_view value);

// The fields as typed; members named as in the tunnel definitions.
struct TunnelForm {
    std::string name;
    std::string type = "minecraft-java";
    std::string local_ip = "127.0.0.1";
    std::string local_port;
    std::string region = "auto";
    std::string proxy_protocol = "off";  // a form without the field: off
};

// The form fields of an application/x-www-form-urlencoded body; a field
// that is missing reads as empty.
TunnelForm read_tunnel_form(std::string_view body);

struct TunnelFields {
    std::string name;
    std::string type;
    std::string local_ip;
    std::uint16_t local_port = 0;
    std::string region;
    std::string proxy_protocol = "off";  // stored only when on
};

struct FieldProblem {
    std::string_view field;   // "name", "type", "localIp", "localPort", "region" or "proxyProtocol"
    std::string message;
};

struct CheckedForm {
    std::optional<TunnelFields> fields;   // present exactly when there are no problems
    std::vector<FieldProblem> problems;   // in the order of the form
};

inline constexpr std::size_t name_length_limit = 100;

CheckedForm check_tunnel_form(const TunnelForm& form);

}  // namespace lumenrift::devstack

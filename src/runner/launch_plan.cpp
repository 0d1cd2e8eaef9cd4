#include "runner/launch_plan.hpp"

#include "encoding/ip_address_text.hpp"
#include "settings/settings.hpp"

#include <algorithm>
#include <array>

namespace lumenrift::runner {

namespace {

constexpr std::array<std::uint16_t, 24> refused_ports = {21,   22,   23,   25,   110,  135,  137,  138,
                                                         139,  143,  445,  1433, 1521, 3306, 3389, 5432,
                                                         5900, 5901, 5985, 5986, 6379, 9200, 11211, 27017};

struct TypeRow {
    std::string_view type;
    bool tcp;
    bool udp;
    bool other_game;  // refused ports apply
};

constexpr std::array<TypeRow, 5> types = {{
    {"minecraft-java", true, false, false},
    {"minecraft-bedrock", true, true, false},
    {"tcp", true, false, true},
    {"udp", false, true, true},
    {"both", true, true, true},
}};

bool is_private_or_loopback(const boost::asio::ip::address_v4& address) {
    const auto bytes = address.to_bytes();
    return bytes[0] == 10 || bytes[0] == 127 || (bytes[0] == 172 && bytes[1] >= 16 && bytes[1] <= 31) ||
           (bytes[0] == 192 && bytes[1] == 168);
}

}  // namespace

// Empties mean either text that is no IP address or an address outside the accepted ones. For IPv6
// only ::1 passes.
std::optional<boost::asio::ip::address> accepted_local_address(std::string_view text) {
    if (const auto v4 = encoding::parse_ipv4_text(text)) {
        const boost::asio::ip::address_v4 address(v4->to_bytes());
        if (is_private_or_loopback(address)) return address;
        return std::nullopt;
    }
    if (const auto v6 = encoding::parse_ipv6_text(text)) {
        const boost::asio::ip::address_v6 address(v6->to_bytes());
        if (address == boost::asio::ip::address_v6::loopback()) return address;
    }
    return std::nullopt;
}

bool is_refused_port(std::uint16_t port) {
    return std::find(refused_ports.begin(), refused_ports.end(), port) != refused_ports.end();
}

std::variant<tunnel::TunnelSettings, Refusal> plan_launch(const TunnelDefinition& definition) {
    const auto address = accepted_local_address(definition.local_ip);
    if (!address) return Refusal{definition.local_ip + " is not an address on this computer or your network."};
    const auto row = std::find_if(types.begin(), types.end(), [&](const TypeRow& r) { return r.type == definition.type; });
    if (row == types.end())
        return Refusal{"This agent does not know the tunnel type \"" + definition.type + "\". Update the agent."};
    if (row->other_game && is_refused_port(definition.local_port))
        return Refusal{"Port " + std::to_string(definition.local_port) + " is not forwarded for other games."};

    tunnel::TunnelSettings settings;
    settings.client = "agent/2.0.0";
    settings.local_tcp_port = row->tcp ? definition.local_port : 0;
    if (row->udp) settings.local_udp_port = definition.local_port;
    settings.local_ip = *address;
    settings.proxy_protocol = definition.proxy_protocol;
    settings.ca_file = lumenrift::settings::current().ca_file.value_or(std::filesystem::path());
    return settings;
}

}  // namespace lumenrift::runner

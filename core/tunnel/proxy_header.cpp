/*
 * Turns the address text the relay gives for a player into the bytes that tell the local server
 * who is connecting. proxy_header reads the text with read_player_address and passes the result to
 * the text or the binary builder, which share one rule for mixed address families and one fallback
 * that names no address. No state is kept here; open_player queues the returned bytes before it
 * starts the link, so they precede the player's data.
 */
#include "tunnel/proxy_header.hpp"

#include "encoding/ip_address_text.hpp"

#include <array>
#include <charconv>

namespace lumenrift::tunnel {

namespace {

namespace ip = boost::asio::ip;

// The length is given because the fifth byte is zero: built from the bare literal, the view would
// end after four bytes.
constexpr std::string_view v2_signature{"\r\n\r\n\0\r\nQUIT\n", 12};
constexpr unsigned char v2_proxy = 0x21;  // version 2, command PROXY
constexpr unsigned char v2_local = 0x20;  // version 2, command LOCAL
constexpr unsigned char v2_tcp4 = 0x11;   // AF_INET over STREAM
constexpr unsigned char v2_tcp6 = 0x21;   // AF_INET6 over STREAM

std::optional<ip::address> address_of(std::string_view text) {
    if (const auto v4 = encoding::parse_ipv4_text(text)) return ip::address_v4(v4->to_bytes());
    if (const auto v6 = encoding::parse_ipv6_text(text)) return ip::address_v6(v6->to_bytes());
    return std::nullopt;
}

// Takes digits alone, up to the last character: "80x", "+80" and an empty text give nothing. Five
// characters reach 99999 at most, which fits `unsigned`; the range test then turns away 65536 and
// above.
std::optional<std::uint16_t> port_of(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Both as IPv6 when the families differ (the IPv4 one mapped).
ip::address_v6 as_v6(const ip::address& address) {
    return address.is_v6() ? address.to_v6() : ip::make_address_v6(ip::v4_mapped, address.to_v4());
}

// High byte first: 25565 is 0x63DD and goes out as 0x63, 0xDD.
void put_port(std::string& out, std::uint16_t port) {
    out.push_back(static_cast<char>(port >> 8));
    out.push_back(static_cast<char>(port & 0xFF));
}

template <std::size_t N>
void put_bytes(std::string& out, const std::array<unsigned char, N>& bytes) {
    out.append(reinterpret_cast<const char*>(bytes.data()), N);
}

std::string v1_header(const std::optional<PlayerAddress>& player, const ip::address& server, std::uint16_t server_port) {
    if (!player) return "PROXY UNKNOWN\r\n";
    const bool four = player->address.is_v4() && server.is_v4();
    const auto source = four ? player->address.to_string() : as_v6(player->address).to_string();
    const auto destination = four ? server.to_string() : as_v6(server).to_string();
    return std::string("PROXY ") + (four ? "TCP4 " : "TCP6 ") + source + " " + destination + " " +
           std::to_string(player->port) + " " + std::to_string(server_port) + "\r\n";
}

std::string v2_header(const std::optional<PlayerAddress>& player, const ip::address& server, std::uint16_t server_port) {
    std::string out(v2_signature);
    if (!player) {
        out.push_back(static_cast<char>(v2_local));
        out.push_back(0);  // unspecified family and transport
        put_port(out, 0);  // no addresses follow
        return out;
    }
    out.push_back(static_cast<char>(v2_proxy));
    const bool four = player->address.is_v4() && server.is_v4();
    out.push_back(static_cast<char>(four ? v2_tcp4 : v2_tcp6));
    // The length of what follows, two bytes like a port: 4 + 4 + 2 + 2 = 12 for IPv4, 16 + 16 + 2
    // + 2 = 36 for IPv6. It must match the appends below, since the reader finds the start of the
    // player's data by it.
    put_port(out, four ? 12 : 36);
    if (four) {
        put_bytes(out, player->address.to_v4().to_bytes());
        put_bytes(out, server.to_v4().to_bytes());
    } else {
        put_bytes(out, as_v6(player->address).to_bytes());
        put_bytes(out, as_v6(server).to_bytes());
    }
    put_port(out, player->port);
    put_port(out, server_port);
    return out;
}

}  // namespace

std::optional<ProxyProtocol> proxy_protocol_named(std::string_view text) {
    if (text == "v1") return ProxyProtocol::v1;
    if (text == "v2") return ProxyProtocol::v2;
    return std::nullopt;
}

std::string_view proxy_protocol_name(ProxyProtocol version) {
    switch (version) {
    case ProxyProtocol::v1:
        return "v1";
    case ProxyProtocol::v2:
        return "v2";
    case ProxyProtocol::off:
        break;
    }
    return "off";
}

std::optional<PlayerAddress> read_player_address(std::string_view text) {
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const auto v6 = encoding::parse_ipv6_text(text.substr(1, close - 1));
        if (!v6) return std::nullopt;
        const auto rest = text.substr(close + 1);
        if (rest.empty()) return PlayerAddress{ip::address_v6(v6->to_bytes()), 0};
        if (!rest.starts_with(':')) return std::nullopt;
        const auto port = port_of(rest.substr(1));
        if (!port) return std::nullopt;
        return PlayerAddress{ip::address_v6(v6->to_bytes()), *port};
    }
    // Tried before the split at the last colon, which would cut a bare "::1" into ":" and "1".
    if (const auto whole = address_of(text)) return PlayerAddress{*whole, 0};
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto v4 = encoding::parse_ipv4_text(text.substr(0, colon));
    const auto port = port_of(text.substr(colon + 1));
    if (!v4 || !port) return std::nullopt;
    return PlayerAddress{ip::address_v4(v4->to_bytes()), *port};
}

std::string proxy_header(ProxyProtocol version, std::optional<std::string_view> player, const ip::address& server,
                         std::uint16_t server_port) {
    if (version == ProxyProtocol::off) return {};
    // A missing and an unreadable address both end up empty here, so a bad text costs the header
    // its address, not the player the connection.
    const auto source = player ? read_player_address(*player) : std::nullopt;
    return version == ProxyProtocol::v1 ? v1_header(source, server, server_port) : v2_header(source, server, server_port);
}

}  // namespace lumenrift::tunnel

#pragma once
// The PROXY protocol header that can start a player's connection to the
// local server, so that the server sees the player's own address instead of
// ours: version 1 (one text line) or version 2 (binary), as servers and
// proxies that read it expect.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumenrift::tunnel {

enum class ProxyProtocol { off, v1, v2 };

// "v1" or "v2"; anything else: nothing.
std::optional<ProxyProtocol> proxy_protocol_named(std::string_view text);
// "v1" / "v2" ("off" when off).
std::string_view proxy_protocol_name(ProxyProtocol version);

// A player's address as the relay gives it: an IPv4 or IPv6 address, with or
// without a port ("1.2.3.4", "1.2.3.4:5678", "::1", "[::1]:5678"); a missing
// port is 0. Nothing when it is not one of these.
struct PlayerAddress {
    boost::asio::ip::address address;
    std::uint16_t port = 0;
};
std::optional<PlayerAddress> read_player_address(std::string_view text);

// The header for a player from `player` (nothing or unreadable: a header that
// names no address, and the server takes the connection as its own) to the
// local server `server`:`server_port`. Empty when `version` is off.
std::string proxy_header(ProxyProtocol version, std::optional<std::string_view> player,
                         const boost::asio::ip::address& server, std::uint16_t server_port);

}  // namespace lumenrift::tunnel

#pragma once
// IP addresses as text, read the same way on every system: four decimal
// numbers for IPv4, the standard text form for IPv6, and nothing more. The
// system's own parsers differ: Windows also takes "127.1", "[::1]" and an
// address followed by a port.

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string_view>

namespace lumenrift::encoding {

std::optional<boost::asio::ip::address_v4> parse_ipv4_text(std::string_view text);
std::optional<boost::asio::ip::address_v6> parse_ipv6_text(std::string_view text);
// Either of the two.
std::optional<boost::asio::ip::address> parse_ip_text(std::string_view text);

}  // namespace lumenrift::encoding

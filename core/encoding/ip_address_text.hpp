#pragma once
// IP addresses as text, read the same way on every system: four decimal
// numbers for IPv4, the standard text form for IPv6, and nothing more. The
// system's own parsers differ: Windows also takes "127.1", "[::1]" and an
// address followed by a port. Callers that need a socket address build one
// from the bytes.

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include <optional>
#include <string_view>

namespace lumenrift::encoding {

std::optional<boost::urls::ipv4_address> parse_ipv4_text(std::string_view text);
std::optional<boost::urls::ipv6_address> parse_ipv6_text(std::string_view text);
// Either of the two.
bool is_ip_text(std::string_view text);

}  // namespace lumenrift::encoding

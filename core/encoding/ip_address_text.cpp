/*
 * Reads IPv4 and IPv6 text with Boost.URL's parsers and turns a parse error into an empty
 * optional, dropping the reason. is_ip_text tries IPv6 only when IPv4 has failed.
 */
#include "encoding/ip_address_text.hpp"

namespace lumenrift::encoding {

std::optional<boost::urls::ipv4_address> parse_ipv4_text(std::string_view text) {
    const auto parsed = boost::urls::parse_ipv4_address(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

std::optional<boost::urls::ipv6_address> parse_ipv6_text(std::string_view text) {
    const auto parsed = boost::urls::parse_ipv6_address(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

bool is_ip_text(std::string_view text) { return parse_ipv4_text(text) || parse_ipv6_text(text); }

}  // namespace lumenrift::encoding

#include "encoding/ip_address_text.hpp"

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

namespace lumenrift::encoding {

std::optional<boost::asio::ip::address_v4> parse_ipv4_text(std::string_view text) {
    const auto parsed = boost::urls::parse_ipv4_address(text);
    if (!parsed) return std::nullopt;
    return boost::asio::ip::address_v4(parsed->to_bytes());
}

std::optional<boost::asio::ip::address_v6> parse_ipv6_text(std::string_view text) {
    const auto parsed = boost::urls::parse_ipv6_address(text);
    if (!parsed) return std::nullopt;
    return boost::asio::ip::address_v6(parsed->to_bytes());
}

std::optional<boost::asio::ip::address> parse_ip_text(std::string_view text) {
    if (auto v4 = parse_ipv4_text(text)) return boost::asio::ip::address(*v4);
    if (auto v6 = parse_ipv6_text(text)) return boost::asio::ip::address(*v6);
    return std::nullopt;
}

}  // namespace lumenrift::encoding

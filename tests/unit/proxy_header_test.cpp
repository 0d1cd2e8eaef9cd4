// The PROXY protocol header written first on a player's local connection:
// every form of the relay's "ip", both versions, both families and their mix.

#include "tunnel/proxy_header.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumenrift::tunnel {
namespace {

namespace ip = boost::asio::ip;

// Turns pairs of hex digits into bytes. At a space the index steps back one and the loop adds two,
// so it moves on by one: in "21 11" the space at 2 leads to 3, where the next pair starts. Spaces
// may therefore stand between pairs but not inside them.
std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == ' ') {
            --i;
            continue;
        }
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// The twelve fixed bytes that open every version 2 header. They contain a zero byte, so the string
// has to be built by length and not from a C string.
const std::string signature = from_hex("0D0A0D0A000D0A515549540A");

TEST(ProxyHeader, EveryAddressFormInBothVersions) {
    const auto v4_server = ip::make_address("127.0.0.1");
    const auto v6_server = ip::make_address("::1");
    const struct {
        const char* what;
        // No value and an empty text both give the UNKNOWN form, as does anything that is not a
        // numeric address with a valid port. The row "::1:5678x" needs its x: "::1:5678" alone is
        // a valid IPv6 address.
        std::optional<std::string_view> player;
        ip::address server;
        // A player address without a port is written with port 0.
        std::string v1;
        // "21" is version 2 with the PROXY command, and the next byte is "11" for TCP over IPv4 or
        // "21" for TCP over IPv6. Then comes the length of the rest: 000C is 12 = 4 + 4 + 2 + 2,
        // and 0024 is 36 = 16 + 16 + 2 + 2. Ports are big-endian: 162E is 5678 and 63DD is 25565.
        // "20 00 0000" is the LOCAL command with no addresses.
        std::string v2_after_signature;  // hex
    } cases[] = {
        {"IPv4 with a port", "1.2.3.4:5678", v4_server, "PROXY TCP4 1.2.3.4 127.0.0.1 5678 25565\r\n",
         "21 11 000C 01020304 7F000001 162E 63DD"},
        {"IPv4 without a port", "203.0.113.9", v4_server, "PROXY TCP4 203.0.113.9 127.0.0.1 0 25565\r\n",
         "21 11 000C CB007109 7F000001 0000 63DD"},
        {"IPv6 in brackets with a port", "[2001:db8::1]:5678", v6_server, "PROXY TCP6 2001:db8::1 ::1 5678 25565\r\n",
         "21 21 0024 20010DB8000000000000000000000001 00000000000000000000000000000001 162E 63DD"},
        {"IPv6 without a port", "::1", v6_server, "PROXY TCP6 ::1 ::1 0 25565\r\n",
         "21 21 0024 00000000000000000000000000000001 00000000000000000000000000000001 0000 63DD"},
        {"IPv6 in brackets without a port", "[fe80::2]", v6_server, "PROXY TCP6 fe80::2 ::1 0 25565\r\n",
         "21 21 0024 FE800000000000000000000000000002 00000000000000000000000000000001 0000 63DD"},
        {"an IPv6 player to an IPv4 server", "[2001:db8::1]:5678", v4_server,
         "PROXY TCP6 2001:db8::1 ::ffff:127.0.0.1 5678 25565\r\n",
         "21 21 0024 20010DB8000000000000000000000001 00000000000000000000FFFF7F000001 162E 63DD"},
        {"an IPv4 player to an IPv6 server", "1.2.3.4:5678", v6_server, "PROXY TCP6 ::ffff:1.2.3.4 ::1 5678 25565\r\n",
         "21 21 0024 00000000000000000000FFFF01020304 00000000000000000000000000000001 162E 63DD"},
        {"no address", std::nullopt, v4_server, "PROXY UNKNOWN\r\n", "20 00 0000"},
        {"a name, not an address", "example.com:25565", v4_server, "PROXY UNKNOWN\r\n", "20 00 0000"},
        {"a port out of range", "1.2.3.4:65536", v4_server, "PROXY UNKNOWN\r\n", "20 00 0000"},
        {"an empty port", "1.2.3.4:", v4_server, "PROXY UNKNOWN\r\n", "20 00 0000"},
        {"an unclosed bracket", "[::1:5678", v4_server, "PROXY UNKNOWN\r\n", "20 00 0000"},
        {"an IPv6 port without brackets", "::1:5678x", v4_server, "PROXY UNKNOWN\r\n", "20 00 0000"},
        {"empty", "", v4_server, "PROXY UNKNOWN\r\n", "20 00 0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(proxy_header(ProxyProtocol::v1, c.player, c.server, 25565), c.v1);
        EXPECT_EQ(proxy_header(ProxyProtocol::v2, c.player, c.server, 25565), signature + from_hex(c.v2_after_signature));
        // Switched off, the header is empty even when the player's address is known.
        EXPECT_EQ(proxy_header(ProxyProtocol::off, c.player, c.server, 25565), "");
    }
}

TEST(ProxyHeader, TheLongestVersion1LineStaysWithinItsLimit) {
    // Every group has four digits and both ports have five, so nothing can be shortened: 11
    // characters of "PROXY TCP6 ", two addresses of 39, two ports of 5, three spaces between them
    // and the line end make 104, within the 107 the protocol allows.
    const auto longest = proxy_header(ProxyProtocol::v1, "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe]:65535",
                                      ip::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffd"), 65535);
    EXPECT_EQ(longest,
              "PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffd 65535 65535\r\n");
    EXPECT_LE(longest.size(), 107u);
}

TEST(ProxyHeader, OnlyTheTwoVersionNamesAreVersions) {
    EXPECT_EQ(proxy_protocol_named("v1"), ProxyProtocol::v1);
    EXPECT_EQ(proxy_protocol_named("v2"), ProxyProtocol::v2);
    // The match is exact, with no trimming or change of case. "off" is refused too, although
    // ProxyProtocol has a value of that name.
    for (const char* other : {"", "V1", "1", "v3", "off", " v1", "v1 "}) EXPECT_EQ(proxy_protocol_named(other), std::nullopt) << other;
}

}  // namespace
}  // namespace lumenrift::tunnel

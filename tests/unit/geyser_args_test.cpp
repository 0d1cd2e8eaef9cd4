/*
 * Checks how geyser_launch_args turns a local port and an optional public endpoint into -Dgeyser
 * launch arguments. Without an endpoint six arguments are expected in a fixed order; a valid
 * endpoint appends a seventh with the advertised host and port. Refused input gives an error
 * instead, compared with its exact message. The six arguments for port 19132 serve both the first
 * test and the host table, so a change in their text or order shows up in both.
 */
#include "bedrock/geyser_args.hpp"

#include <gtest/gtest.h>

namespace lumenrift::bedrock {
namespace {

// Order is part of the expectation, because the tests compare the whole vector and also index into
// it: 2 is the UDP port, 3 the signaling port and 4 the WebRTC port, all holding the same local
// port.
const std::vector<std::string> six_for_19132 = {
    "-DgeyserTransport=nethernet", "-DgeyserUdpAddress=0.0.0.0",    "-DgeyserUdpPort=19132",
    "-DgeyserSignalingPort=19132", "-DgeyserWebrtcPort=19132",      "-DgeyserSignalingMode=builtin",
};

TEST(GeyserArgs, WithoutAnEndpointSixProperties) {
    const auto args = geyser_launch_args(19132, std::nullopt);
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(*args, six_for_19132);

    // The lowest accepted port, which also shows that the numbers follow the parameter and are not
    // fixed at 19132.
    const auto other = geyser_launch_args(1, std::nullopt);
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)[2], "-DgeyserUdpPort=1");
    EXPECT_EQ((*other)[4], "-DgeyserWebrtcPort=1");
}

TEST(GeyserArgs, PortsMustNotBeZero) {
    // Both ports are zero here, so getting the local port's message shows that it is judged before
    // the public one.
    const auto local = geyser_launch_args(0, BedrockEndpoint{"play.example", 0});
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error(), "Invalid Bedrock local port (expected 1-65535).");

    // The public port is looked at before the host.
    const auto public_port = geyser_launch_args(19132, BedrockEndpoint{"not a host", 0});
    ASSERT_FALSE(public_port);
    EXPECT_EQ(public_port.error(), "Invalid Bedrock public port (expected 1-65535).");
}

TEST(GeyserArgs, AdvertisedAddress) {
    struct Case {
        std::string host;
        std::optional<std::string> advertised;  // nothing: the host is refused
    };
    // Sits at the label limit: 63 bytes pass, while label63 + "a.example" starts with a label of
    // 64 and is refused. In longest + "b" the last label grows only to 62, so that case is refused
    // for its total of 254 bytes.
    const std::string label63(63, 'a');
    // 253 bytes: three labels of 63 and one of 61 with dots between.
    const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    const Case cases[] = {
        // IPv6, with or without brackets, is advertised in brackets as written.
        {"::1", "[::1]"},
        {"[::1]", "[::1]"},
        {"2001:DB8::0:1", "[2001:DB8::0:1]"},
        {"::ffff:192.0.2.1", "[::ffff:192.0.2.1]"},
        {"[::1", std::nullopt},
        {"::1]", std::nullopt},
        {"[[::1]]", std::nullopt},
        {"[]", std::nullopt},
        {"fe80::1%eth0", std::nullopt},
        {"[fe80::1%25eth0]", std::nullopt},
        {"2001:db8::g", std::nullopt},
        // IPv4 in dotted decimal, unchanged; not in brackets.
        {"192.0.2.1", "192.0.2.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"[192.0.2.1]", std::nullopt},
        // Four digit parts that are no address are not a name either.
        {"999.1.1.1", std::nullopt},
        {"1.2.3.256", std::nullopt},
        {"01.2.3.4", std::nullopt},
        // Other digit shapes are plain names.
        {"1.2.3", "1.2.3"},
        {"1.2.3.4.5", "1.2.3.4.5"},
        {"1.2.3.4.", "1.2.3.4."},
        // Names; trailing dots are kept.
        {"in.play.example", "in.play.example"},
        {"in.play.example.", "in.play.example."},
        {"in.play.example..", "in.play.example.."},
        {"localhost", "localhost"},
        {"A-1.b2", "A-1.b2"},
        {longest, longest},
        {longest + "b", std::nullopt},
        {label63 + ".example", label63 + ".example"},
        {label63 + "a.example", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {".play.example", std::nullopt},
        {"play..example", std::nullopt},
        {"-play.example", std::nullopt},
        {"play-.example", std::nullopt},
        {"play_1.example", std::nullopt},
        {"play.example:19132", std::nullopt},
        {"play%.example", std::nullopt},
        // White space anywhere, ASCII or not.
        {" play.example", std::nullopt},
        {"play.example ", std::nullopt},
        {"play\texample", std::nullopt},
        {"play\xc2\xa0" "example", std::nullopt},          // no-break space
        {"play.example\xe3\x80\x80", std::nullopt},         // ideographic space
        {"\xe2\x80\x83::1", std::nullopt},                  // em space before an address
        {"h\xc3\xa9.example", std::nullopt},
        {"play.example\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        // Both ports are valid, so the host alone decides the outcome.
        const auto args = geyser_launch_args(19132, BedrockEndpoint{c.host, 40001});
        if (!c.advertised) {
            ASSERT_FALSE(args) << c.host;
            EXPECT_EQ(args.error(), "Invalid Bedrock public host.") << c.host;
            continue;
        }
        ASSERT_TRUE(args) << c.host << ": " << args.error();
        // A copy, since the shared vector is const and each case appends its own argument. For ::1
        // that is -DgeyserAdvertiseAddresses=[::1]:40001, where the brackets keep the colons of
        // the address apart from the one before the port.
        auto expected = six_for_19132;
        expected.push_back("-DgeyserAdvertiseAddresses=" + *c.advertised + ":40001");
        EXPECT_EQ(*args, expected) << c.host;
    }
}

TEST(GeyserArgs, PublicPortInDecimal) {
    // The highest port, and different from the local one so that a mix-up would show: 25565 is
    // expected in the signaling argument and 65535 in the advertised address.
    const auto args = geyser_launch_args(25565, BedrockEndpoint{"[::1]", 65535});
    ASSERT_TRUE(args);
    // Fatal, because back() and index 3 below need the elements to exist.
    ASSERT_EQ(args->size(), 7u);
    EXPECT_EQ(args->back(), "-DgeyserAdvertiseAddresses=[::1]:65535");
    EXPECT_EQ((*args)[3], "-DgeyserSignalingPort=25565");
}

}  // namespace
}  // namespace lumenrift::bedrock

/*
 * Checks how command line arguments become tunnel options, and which message a bad command line
 * gets. parse_tunnel_options walks the arguments once, stopping at the first one it cannot take,
 * and then checks the collected values against one another. The tables therefore pin down the
 * order of the checks as well as their wording, since a command line with two faults must report a
 * particular one. The last test leaves the parser out and fills in the options by hand to see
 * which folder they lead to.
 */
#include "share/tunnel_options.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lumenrift::share {
namespace {

using Args = std::vector<std::string>;

// Puts brackets around the arguments so that an empty one, or one with a space inside, can be told
// apart in a failure message.
std::string joined(const Args& args) {
    std::string line;
    for (const auto& a : args) line += "[" + a + "] ";
    return line;
}

TEST(TunnelOptions, Failures) {
    // Held once because several rows expect it. The limit is tested from both sides: 65 letters
    // fail here, and a name of exactly 64 characters passes in a later test.
    const std::string name_message = "the server name may only use letters, digits, - and _ (64 at most)";
    // Expected for the Bedrock flag as well as the Bedrock port, and whether they come before or
    // after the protocol.
    const std::string leave_out = "--protocol is for forwarding any game: leave out the Bedrock options";
    struct Case {
        Args args;
        std::string message;
    };
    // The order of the checks matters. Unknown options, missing values and bad ports end the walk
    // at once. After it come a missing server, a bad server name and a missing port, in that
    // order. A clash with the Bedrock options is reported before a bad protocol name, that before
    // a bad region, and that before a bad PROXY protocol version. Moving a check changes which
    // message a row with two faults gets.
    const Case cases[] = {
        {{}, "--server <name> is needed"},
        {{"--port", "25565"}, "--server <name> is needed"},
        {{"--server", "s"}, "--port <number> is needed"},
        {{"--server", "s", "--port"}, "--port needs a value"},
        {{"--server"}, "--server needs a value"},
        {{"--server", "s", "--port", "1", "--region"}, "--region needs a value"},
        {{"--server", "s", "--port", "1", "--protocol"}, "--protocol needs a value"},
        {{"--server", "s", "--port", "1", "--voice-port"}, "--voice-port needs a value"},
        {{"--server", "s", "--port", "1", "--bedrock-port"}, "--bedrock-port needs a value"},

        // Ports: digits with an optional "+", 1-65535, nothing else.
        {{"--server", "s", "--port", "0"}, "0 is not a port"},
        {{"--server", "s", "--port", "65536"}, "65536 is not a port"},
        {{"--server", "s", "--port", "99999999999999999999"}, "99999999999999999999 is not a port"},
        {{"--server", "s", "--port", "-1"}, "-1 is not a port"},
        {{"--server", "s", "--port", "25565x"}, "25565x is not a port"},
        {{"--server", "s", "--port", ""}, " is not a port"},
        {{"--server", "s", "--port", "+"}, "+ is not a port"},
        {{"--server", "s", "--port", "++1"}, "++1 is not a port"},
        {{"--server", "s", "--port", " 1"}, " 1 is not a port"},
        {{"--server", "s", "--port", "1", "--bedrock-port", "0"}, "0 is not a port"},
        {{"--server", "s", "--port", "1", "--voice-port", "x"}, "x is not a port"},

        // The walk stops at the first bad argument; the later checks wait for it.
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"--server", "s", "--port", "1", "--Primary"}, "unknown option --Primary"},
        {{"--server", "s", "--port", "1", "primary"}, "unknown option primary"},
        {{"--server=s"}, "unknown option --server=s"},
        {{"--port", "0", "--frobnicate"}, "0 is not a port"},
        {{"--frobnicate", "--port", "0"}, "unknown option --frobnicate"},
        {{"--server", "bad name", "--frobnicate"}, "unknown option --frobnicate"},
        {{"--region", "xx", "--protocol", "ftp", "--port", "1"}, "--server <name> is needed"},

        // Server names.
        {{"--server", "my server", "--port", "1"}, name_message},
        {{"--server", "", "--port", "1"}, name_message},
        {{"--server", std::string(65, 'a'), "--port", "1"}, name_message},
        {{"--server", "a.b", "--port", "1"}, name_message},
        {{"--server", "caf\xc3\xa9", "--port", "1"}, name_message},
        {{"--server", "bad name"}, name_message},  // before the missing port

        // Generic forwarding leaves the Bedrock options out.
        {{"--server", "s", "--port", "1", "--protocol", "both", "--bedrock-server"}, leave_out},
        {{"--server", "s", "--port", "1", "--bedrock-port", "19132", "--protocol", "udp"}, leave_out},
        {{"--server", "s", "--port", "1", "--protocol", "bogus", "--bedrock-server"}, leave_out},
        {{"--server", "s", "--port", "1", "--protocol", "TCP"}, "TCP is not a protocol: use tcp, udp or both"},
        {{"--server", "s", "--port", "1", "--protocol", ""}, " is not a protocol: use tcp, udp or both"},
        {{"--server", "s", "--port", "1", "--protocol", "x", "--region", "zz"},
         "x is not a protocol: use tcp, udp or both"},

        // Regions: case-sensitive codes or "auto".
        {{"--server", "s", "--port", "1", "--region", "EU"}, "EU is not a region: use auto, in, eu or la"},
        {{"--server", "s", "--port", "1", "--region", "Auto"}, "Auto is not a region: use auto, in, eu or la"},
        {{"--server", "s", "--port", "1", "--region", ""}, " is not a region: use auto, in, eu or la"},
        {{"--server", "s", "--port", "1", "--region", "us"}, "us is not a region: use auto, in, eu or la"},

        // PROXY protocol versions: exactly v1 or v2.
        {{"--server", "s", "--port", "1", "--proxy-protocol"}, "--proxy-protocol needs a value"},
        {{"--server", "s", "--port", "1", "--proxy-protocol", "V1"}, "V1 is not a PROXY protocol version: use v1 or v2"},
        {{"--server", "s", "--port", "1", "--proxy-protocol", "3"}, "3 is not a PROXY protocol version: use v1 or v2"},
        {{"--server", "s", "--port", "1", "--proxy-protocol", ""}, " is not a PROXY protocol version: use v1 or v2"},
        {{"--server", "s", "--port", "1", "--region", "us", "--proxy-protocol", "x"},
         "us is not a region: use auto, in, eu or la"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_tunnel_options(c.args);
        // An assertion, not an expectation, because error() is read next and has a meaning just
        // when parsing failed.
        ASSERT_FALSE(parsed) << joined(c.args);
        EXPECT_EQ(parsed.error(), c.message) << joined(c.args);
    }
}

TEST(TunnelOptions, WhatTheOptionsMean) {
    struct Case {
        Args args;
        // 0 means that no TCP port is forwarded, as in the rows for UDP alone; a missing UDP port
        // is an absent value instead.
        std::uint16_t tcp;
        std::optional<std::uint16_t> udp;
        bool java;
        // Tells whether a separate Bedrock port is in effect, not whether the option was typed: a
        // Bedrock server given one still expects false.
        bool bedrock_port_given;
    };
    // With --bedrock-server, the UDP port follows --port, so 19132 wins over a --bedrock-port of 1
    // in either order. With --protocol, udp moves 7777 out of the TCP field and both puts it in
    // each field. The last row passes although it names a bogus protocol first: protocol names are
    // checked after the walk, when udp has already replaced it. Port values are checked during the
    // walk.
    const Case cases[] = {
        {{"--server", "s", "--port", "25565"}, 25565, std::nullopt, true, false},
        {{"--server", "s", "--port", "+25565"}, 25565, std::nullopt, true, false},
        {{"--server", "s", "--port", "0025565"}, 25565, std::nullopt, true, false},
        {{"--server", "s", "--port", "65535"}, 65535, std::nullopt, true, false},
        {{"--server", "s", "--port", "25565", "--bedrock-port", "19132"}, 25565, 19132, true, true},
        {{"--bedrock-port", "19132", "--port", "25565", "--server", "s"}, 25565, 19132, true, true},
        // A Bedrock server takes its players on its own port.
        {{"--server", "s", "--port", "19132", "--bedrock-server"}, 19132, 19132, false, false},
        {{"--server", "s", "--port", "19132", "--bedrock-server", "--bedrock-port", "1"}, 19132, 19132, false, false},
        {{"--server", "s", "--port", "19132", "--bedrock-port", "1", "--bedrock-server"}, 19132, 19132, false, false},
        // Generic forwarding.
        {{"--server", "s", "--port", "7777", "--protocol", "tcp"}, 7777, std::nullopt, false, false},
        {{"--server", "s", "--port", "7777", "--protocol", "udp"}, 0, 7777, false, false},
        {{"--server", "s", "--port", "7777", "--protocol", "both"}, 7777, 7777, false, false},
        // A repeated option overwrites the earlier value.
        {{"--server", "s", "--port", "1", "--port", "2", "--bedrock-port", "3", "--bedrock-port", "4"}, 2, 4, true, true},
        {{"--server", "s", "--port", "1", "--protocol", "bogus", "--protocol", "udp"}, 0, 1, false, false},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_tunnel_options(c.args);
        // GoogleTest evaluates the streamed text just when the assertion fails, so error() is not
        // touched after a successful parse.
        ASSERT_TRUE(parsed) << joined(c.args) << parsed.error();
        EXPECT_EQ(parsed->tcp_port, c.tcp) << joined(c.args);
        // Compares two optionals, so an absent port and a port of 0 do not count as equal.
        EXPECT_EQ(parsed->udp_port, c.udp) << joined(c.args);
        EXPECT_EQ(parsed->minecraft_java, c.java) << joined(c.args);
        EXPECT_EQ(parsed->bedrock_port_given, c.bedrock_port_given) << joined(c.args);
    }
}

// The third row names a version twice, before and after the needed options: the later v2 replaces
// v1, and the place on the command line does not matter.
TEST(TunnelOptions, TheProxyProtocolIsOffUnlessAVersionIsNamed) {
    const struct {
        Args args;
        tunnel::ProxyProtocol version;
    } cases[] = {
        {{"--server", "s", "--port", "1"}, tunnel::ProxyProtocol::off},
        {{"--server", "s", "--port", "1", "--proxy-protocol", "v1"}, tunnel::ProxyProtocol::v1},
        {{"--proxy-protocol", "v1", "--server", "s", "--port", "1", "--proxy-protocol", "v2"}, tunnel::ProxyProtocol::v2},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_tunnel_options(c.args);
        ASSERT_TRUE(parsed) << joined(c.args) << parsed.error();
        EXPECT_EQ(parsed->proxy_protocol, c.version) << joined(c.args);
    }
}

TEST(TunnelOptions, NameRegionVoiceAndPrimary) {
    // The smallest command line that parses shows the defaults: region auto, no voice port and not
    // primary.
    const auto plain = parse_tunnel_options(Args{"--server", "s", "--port", "1"});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->server, "s");
    EXPECT_EQ(plain->region, "auto");
    EXPECT_EQ(plain->voice_port, std::nullopt);
    EXPECT_FALSE(plain->primary);

    // Six characters plus 58 make 64, the longest name allowed. The first six cover capital and
    // small letters, digits, the hyphen and the underscore.
    const std::string longest = "Az09-_" + std::string(58, 'x');
    // The server and the region are both given twice, and the later value has to win. --primary
    // takes no value, so the --server behind it is still read as an option.
    const auto full = parse_tunnel_options(Args{"--primary", "--server", "first", "--server", longest, "--port", "1",
                                                "--region", "la", "--region", "eu", "--voice-port", "24454"});
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->server, longest);
    EXPECT_EQ(full->region, "eu");
    EXPECT_EQ(full->voice_port, 24454);
    EXPECT_TRUE(full->primary);

    // The same four codes that the error message for a bad region offers.
    for (const std::string region : {"auto", "in", "eu", "la"}) {
        const auto parsed = parse_tunnel_options(Args{"--server", "s", "--port", "1", "--region", region});
        ASSERT_TRUE(parsed) << region;
        EXPECT_EQ(parsed->region, region);
    }

    // A value is taken whatever it looks like.
    const auto odd = parse_tunnel_options(Args{"--server", "--primary", "--port", "1"});
    ASSERT_TRUE(odd) << odd.error();
    // The text also passes the name rule, being made of hyphens and letters, so no later check
    // turns it down.
    EXPECT_EQ(odd->server, "--primary");
}

TEST(TunnelOptions, WorkingFolder) {
    TunnelOptions options;
    // The server name stays set when primary is switched on below, which shows that primary takes
    // precedence over the name: the folder becomes the data folder itself instead of
    // shared/survival_1 inside it.
    options.server = "survival_1";
    const std::filesystem::path data = "/data/lumenrift";
    EXPECT_EQ(working_folder(data, options), data / "shared" / "survival_1");
    options.primary = true;
    EXPECT_EQ(working_folder(data, options), data);
}

}  // namespace
}  // namespace lumenrift::share

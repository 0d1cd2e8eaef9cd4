/*
 * Pins down the JSON exchanged with the relay in both directions. The outgoing half compares built
 * messages with exact text, so a changed key order fails even where the JSON means the same. The
 * incoming half feeds frames to parse_relay_text and inspects the variant inside the RelayInput it
 * returns: outcome() reduces it to one word or one line for the wide table, and the later tests
 * pick out single fields. A frame ends up as unparsable, as malformed with its type named, as
 * unknown, or as one of the known messages.
 */
#include "tunnel/relay_messages_in.hpp"
#include "tunnel/relay_messages_out.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumenrift::tunnel {
namespace {

// A literal passed here is measured up to its first NUL, so a payload containing a zero byte would
// need a string_view with an explicit length.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The keys keep one order: type, token, bin, client, udp, bedrock, then voice or voice_auto. A
// flag that is off leaves its key out instead of writing false.
TEST(RelayMessagesOut, RegisterKeysFollowTheFlagsInOrder) {
    struct Case {
        RegisterFlags flags;
        std::string expected;
    };
    // One enum value selects no voice key, "voice" or "voice_auto", so a message carries at most
    // one of the two.
    constexpr auto none = VoiceRequest::none;
    const Case cases[] = {
        {{"t", std::nullopt, false, false, none}, R"({"type":"register","token":"t","bin":1})"},
        {{"t", "agent/2.0.0", true, true, VoiceRequest::voice_auto},
         R"({"type":"register","token":"t","bin":1,"client":"agent/2.0.0","udp":true,"bedrock":true,"voice_auto":true})"},
        {{"t", "agent/2.0.0", false, false, VoiceRequest::voice},
         R"({"type":"register","token":"t","bin":1,"client":"agent/2.0.0","voice":true})"},
        {{"t", std::nullopt, false, true, none}, R"({"type":"register","token":"t","bin":1,"bedrock":true})"},
        {{"t", std::nullopt, true, false, VoiceRequest::voice},
         R"({"type":"register","token":"t","bin":1,"udp":true,"voice":true})"},
        {{"a\"b", "", false, false, none}, R"({"type":"register","token":"a\"b","bin":1,"client":""})"},
    };
    // The texts are compared, not the parsed JSON, so order and spacing count. The last row also
    // shows that an empty client is still written as "client":"", while an absent one drops the
    // key, and that the quote in the token is escaped.
    for (const auto& c : cases) EXPECT_EQ(register_message(c.flags), c.expected);
}

// register_flags_of turns each optional port into a yes or no. The port numbers never reach the
// message: ports 1, 2 and 3 in the second row show up only as true flags.
TEST(RelayMessagesOut, FlagsComeFromTheSettings) {
    struct Case {
        std::optional<std::string> client;
        std::optional<std::uint16_t> udp, bedrock, voice;
        bool voice_auto;
        std::string expected;
    };
    // The voice port decides whether voice is requested, and voice_auto only decides which key is
    // used: port 3 gives "voice_auto" with the switch on and "voice" with it off.
    const Case cases[] = {
        {{}, {}, {}, {}, false, R"({"type":"register","token":"tok","bin":1})"},
        {"agent/2.0.0", 1, 2, 3, true,
         R"({"type":"register","token":"tok","bin":1,"client":"agent/2.0.0","udp":true,"bedrock":true,"voice_auto":true})"},
        {{}, {}, {}, 3, false, R"({"type":"register","token":"tok","bin":1,"voice":true})"},
        // voice_auto without a voice port asks for nothing
        {{}, {}, {}, {}, true, R"({"type":"register","token":"tok","bin":1})"},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so a port set by one row cannot leak into the next. The token
        // and the TCP port are the same throughout, and the TCP port appears in none of the
        // expected messages.
        TunnelSettings settings;
        settings.token = "tok";
        settings.local_tcp_port = 25565;
        settings.client = c.client;
        settings.local_udp_port = c.udp;
        settings.local_bedrock_port = c.bedrock;
        settings.local_voice_port = c.voice;
        settings.voice_auto = c.voice_auto;
        EXPECT_EQ(register_message(register_flags_of(settings)), c.expected);
    }
}

// The bool given to the two datagram builders changes the type text alone: udp or voice_udp,
// udp_close or voice_udp_close. The other keys stay the same.
TEST(RelayMessagesOut, EveryOtherMessageIsExact) {
    // Seven bytes are two groups of three plus one left over, so the base64 text ends in two
    // padding signs: "foobar" becomes Zm9vYmFy and "!" becomes IQ==. An empty payload still writes
    // the data key, with an empty text.
    const auto payload = bytes("foobar!");
    struct Case {
        std::string built, expected;
    };
    const Case cases[] = {
        {ping_message(), R"({"type":"ping"})"},
        {data_message("c1", payload), R"({"type":"data","conn":"c1","data":"Zm9vYmFyIQ=="})"},
        {data_message("c1", {}), R"({"type":"data","conn":"c1","data":""})"},
        {datagram_message("c2", payload, false), R"({"type":"udp","conn":"c2","data":"Zm9vYmFyIQ=="})"},
        {datagram_message("c2", payload, true), R"({"type":"voice_udp","conn":"c2","data":"Zm9vYmFyIQ=="})"},
        {close_message("c3"), R"({"type":"close","conn":"c3"})"},
        {datagram_close_message("c4", false), R"({"type":"udp_close","conn":"c4"})"},
        {datagram_close_message("c4", true), R"({"type":"voice_udp_close","conn":"c4"})"},
        {claim_name_message("my-server"), R"({"type":"claim_name","name":"my-server"})"},
        {release_name_message(), R"({"type":"release_name"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
}

// boost::json::serialize acts as the reference here, so whatever way the builders escape a text,
// the result must equal the library's byte for byte.
TEST(RelayMessagesOut, TextsAreEscapedLikeTheCompactLayout) {
    // The explicit length of 3 keeps the trailing NUL in the fourth text; built from the literal
    // alone, the string would end before it. The texts cover quote and backslash, the control
    // characters with short escapes, others without one, and bytes from 0x7f upwards.
    const std::string texts[] = {"plain", "q\"b\\s", "\b\f\n\r\t", std::string("\x01\x1f\0", 3), "\x7f/\xc3\xa9"};
    for (const auto& text : texts) {
        // The members are listed in the order the message writes them, because a
        // boost::json::object serializes in insertion order and the comparison is textual.
        const boost::json::object expected{{"type", "close"}, {"conn", text}};
        EXPECT_EQ(close_message(text), boost::json::serialize(expected)) << text;
        // AQI= is the base64 form of the bytes 1 and 2 passed below: 16 bits fill three characters
        // and leave one padding sign.
        const boost::json::object data{{"type", "data"}, {"conn", text}, {"data", "AQI="}};
        EXPECT_EQ(data_message(text, bytes("\x01\x02")), boost::json::serialize(data)) << text;
    }
}

// One word for what parse_relay_text made of a frame.
std::string outcome(const RelayInput& input) {
    // Indexed by the position of the active alternative, so these words must stand in the same
    // order as the alternatives of RelayMessage. A new alternative needs its word inserted at the
    // same position.
    static const char* const names[] = {"unparsable", "malformed", "unknown",       "port",     "pong",
                                        "name",       "wake",      "notice",        "error",    "udp_error",
                                        "voice_error", "name_error", "listing_error", "connect", "data",
                                        "datagram",   "close",     "datagram_close"};
    // Stops the build when an alternative is added or removed without its word. It cannot notice
    // two alternatives that merely swapped places.
    static_assert(std::size(names) == std::variant_size_v<RelayMessage>);
    // A malformed frame is shown by its full line, so the table also checks which type the parser
    // names. The word "malformed" in the list only keeps the later positions in step.
    if (const auto* malformed = std::get_if<inbound::Malformed>(&input.message))
        return malformed_line(malformed->type_shown);
    return names[input.message.index()];
}

// Makes texts of an exact length, for frames that sit right at a limit or one character past it.
std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// The rows also fix which check wins. A frame without a text type is reported as undefined even if
// its rank is bad too; next the rank is checked, for unknown types as well; only then do the rules
// of the single type apply. An unknown type with a good or absent rank is not malformed, whatever
// its other fields hold.
TEST(RelayMessagesIn, EveryFrameGetsItsOutcome) {
    // The conn limit lies between these two: 128 characters are accepted and 129 refused. An empty
    // conn is refused as well.
    const std::string c128 = repeat('c', 128), c129 = repeat('c', 129);
    // Ports must be whole numbers from 1 to 65535. The Bedrock port may not equal the main port,
    // and the voice port may not equal the Bedrock port, while voice equal to the main port is
    // accepted. The comparison is by value, so 5 and 5.0 clash. bin may be any whole number, such
    // as -3 or 1.0, but not 1.5 or a text.
    struct Case {
        std::string frame, expected;
    };
    // Text limits at their last accepted length: name 32, address 253, notice message 300, error
    // message 500, ip 64, and datagram data 2735. Notice seconds end at 172800. An optional field
    // may be missing, but a null in its place makes the frame malformed, as the voice_port and
    // voice_error rows show. The data text is not checked for being base64.
    const Case cases[] = {
        // Not JSON: nothing at all.
        {"", "unparsable"},
        {"not json", "unparsable"},
        {R"({"type":"wake")", "unparsable"},
        {R"({"type":"wake",})", "unparsable"},
        {R"({"type":"wake"} x)", "unparsable"},
        {"{\"type\":\"wake\"} \n", "wake"},
        // No text "type": shown as undefined, whatever else is wrong.
        {R"({"rank":"free"})", "Ignored malformed relay frame (type=undefined)."},
        {R"({"rank":"gold"})", "Ignored malformed relay frame (type=undefined)."},
        {R"({"type":5,"port":1})", "Ignored malformed relay frame (type=undefined)."},
        {R"({"type":null})", "Ignored malformed relay frame (type=undefined)."},
        {R"(["port"])", "Ignored malformed relay frame (type=undefined)."},
        {R"("port")", "Ignored malformed relay frame (type=undefined)."},
        {"7", "Ignored malformed relay frame (type=undefined)."},
        // The rank rule holds for every type, known or not.
        {R"({"type":"pong","rank":"gold"})", "Ignored malformed relay frame (type=pong)."},
        {R"({"type":"pong","rank":"Free"})", "Ignored malformed relay frame (type=pong)."},
        {R"({"type":"wake","rank":1})", "Ignored malformed relay frame (type=wake)."},
        {R"({"type":"ping","rank":null})", "Ignored malformed relay frame (type=ping)."},
        {R"({"type":"pong","rank":"supporter_plus"})", "pong"},
        {R"({"type":"ping"})", "unknown"},
        {R"({"type":"mystery","port":"x"})", "unknown"},
        {R"({"type":"PORT","port":5})", "unknown"},
        // port
        {R"({"type":"port","port":25565})", "port"},
        {R"({"type":"port","port":65535,"bin":1.0,"sleep":"x","extra":[1]})", "port"},
        {R"({"type":"port"})", "Ignored malformed relay frame (type=port)."},
        {R"({"type":"port","port":0})", "Ignored malformed relay frame (type=port)."},
        {R"({"type":"port","port":65536})", "Ignored malformed relay frame (type=port)."},
        {R"({"type":"port","port":5.5})", "Ignored malformed relay frame (type=port)."},
        {R"({"type":"port","port":"5"})", "Ignored malformed relay frame (type=port)."},
        {R"({"type":"port","port":5,"bin":"1"})", "Ignored malformed relay frame (type=port)."},
        {R"({"type":"port","port":5,"bin":1.5})", "Ignored malformed relay frame (type=port)."},
        {R"({"type":"port","port":5,"bin":-3})", "port"},
        {R"({"type":"port","port":5,"bedrock_port":5})", "Ignored malformed relay frame (type=port)."},
        {R"({"type":"port","port":5,"bedrock_port":5.0})", "Ignored malformed relay frame (type=port)."},
        {R"({"type":"port","port":5,"bedrock_port":6,"voice_port":6.0})",
         "Ignored malformed relay frame (type=port)."},
        {R"({"type":"port","port":5,"bedrock_port":6,"voice_port":7})", "port"},
        {R"({"type":"port","port":5,"voice_port":5})", "port"},
        {R"({"type":"port","port":5,"bedrock_port":0})", "Ignored malformed relay frame (type=port)."},
        {R"({"type":"port","port":5,"bedrock_port":"6"})", "Ignored malformed relay frame (type=port)."},
        {R"({"type":"port","port":5,"voice_port":70000})", "Ignored malformed relay frame (type=port)."},
        {R"({"type":"port","port":5,"voice_port":null})", "Ignored malformed relay frame (type=port)."},
        // name
        {R"({"type":"name","name":"my-srv-01","address":"my-srv-01.example"})", "name"},
        {R"({"type":"name"})", "name"},
        {R"({"type":"name","name":""})", "name"},
        {R"({"type":"name","name":"My"})", "Ignored malformed relay frame (type=name)."},
        {R"({"type":"name","name":"a b"})", "Ignored malformed relay frame (type=name)."},
        {R"({"type":"name","name":"a_b"})", "Ignored malformed relay frame (type=name)."},
        {R"({"type":"name","name":")" + repeat('a', 32) + R"("})", "name"},
        {R"({"type":"name","name":")" + repeat('a', 33) + R"("})", "Ignored malformed relay frame (type=name)."},
        {R"({"type":"name","address":")" + repeat('a', 253) + R"("})", "name"},
        {R"({"type":"name","address":")" + repeat('a', 254) + R"("})", "Ignored malformed relay frame (type=name)."},
        {R"({"type":"name","name":5})", "Ignored malformed relay frame (type=name)."},
        // notice
        {R"({"type":"notice","message":"m","seconds":172800})", "notice"},
        {R"({"type":"notice","seconds":5.0})", "notice"},
        {R"({"type":"notice","seconds":172801})", "Ignored malformed relay frame (type=notice)."},
        {R"({"type":"notice","seconds":5.5})", "Ignored malformed relay frame (type=notice)."},
        {R"({"type":"notice","seconds":-1})", "Ignored malformed relay frame (type=notice)."},
        {R"({"type":"notice","seconds":"5"})", "Ignored malformed relay frame (type=notice)."},
        {R"({"type":"notice","message":")" + repeat('m', 300) + R"("})", "notice"},
        {R"({"type":"notice","message":")" + repeat('m', 301) + R"("})", "Ignored malformed relay frame (type=notice)."},
        // the reports
        {R"({"type":"error"})", "error"},
        {R"({"type":"error","message":")" + repeat('m', 500) + R"("})", "error"},
        {R"({"type":"error","message":")" + repeat('m', 501) + R"("})", "Ignored malformed relay frame (type=error)."},
        {R"({"type":"udp_error","message":5})", "Ignored malformed relay frame (type=udp_error)."},
        {R"({"type":"voice_error","message":null})", "Ignored malformed relay frame (type=voice_error)."},
        {R"({"type":"name_error","message":")" + repeat('m', 501) + R"("})",
         "Ignored malformed relay frame (type=name_error)."},
        {R"({"type":"listing_error","message":["m"]})", "Ignored malformed relay frame (type=listing_error)."},
        {R"({"type":"listing_error","message":"m"})", "listing_error"},
        // connect
        {R"({"type":"connect","conn":")" + c128 + R"(","bedrock":true,"ip":")" + repeat('1', 64) + R"("})", "connect"},
        {R"({"type":"connect","conn":")" + c129 + R"("})", "Ignored malformed relay frame (type=connect)."},
        {R"({"type":"connect","conn":""})", "Ignored malformed relay frame (type=connect)."},
        {R"({"type":"connect"})", "Ignored malformed relay frame (type=connect)."},
        {R"({"type":"connect","conn":7})", "Ignored malformed relay frame (type=connect)."},
        {R"({"type":"connect","conn":"c","bedrock":"true"})", "Ignored malformed relay frame (type=connect)."},
        {R"({"type":"connect","conn":"c","bedrock":1})", "Ignored malformed relay frame (type=connect)."},
        {R"({"type":"connect","conn":"c","ip":")" + repeat('1', 65) + R"("})",
         "Ignored malformed relay frame (type=connect)."},
        // data and datagrams
        {R"({"type":"data","conn":"c","data":"not base64, still text"})", "data"},
        {R"({"type":"data","conn":")" + c129 + R"(","data":""})", "Ignored malformed relay frame (type=data)."},
        {R"({"type":"data","conn":"c"})", "Ignored malformed relay frame (type=data)."},
        {R"({"type":"data","conn":"c","data":5})", "Ignored malformed relay frame (type=data)."},
        {R"({"type":"udp","conn":"c","data":")" + repeat('A', 2735) + R"(","ip":")" + repeat('1', 64) + R"("})",
         "datagram"},
        {R"({"type":"udp","conn":"c","data":")" + repeat('A', 2736) + R"("})", "Ignored malformed relay frame (type=udp)."},
        {R"({"type":"udp","conn":"c","data":"","ip":7})", "Ignored malformed relay frame (type=udp)."},
        {R"({"type":"voice_udp","conn":")" + c129 + R"(","data":""})", "Ignored malformed relay frame (type=voice_udp)."},
        {R"({"type":"voice_udp","conn":"c"})", "Ignored malformed relay frame (type=voice_udp)."},
        // closes
        {R"({"type":"close","conn":")" + c128 + R"("})", "close"},
        {R"({"type":"close","conn":")" + c129 + R"("})", "Ignored malformed relay frame (type=close)."},
        {R"({"type":"udp_close","conn":")" + c129 + R"("})", "Ignored malformed relay frame (type=udp_close)."},
        {R"({"type":"voice_udp_close"})", "Ignored malformed relay frame (type=voice_udp_close)."},
        {R"({"type":"voice_udp_close","conn":"c"})", "datagram_close"},
    };
    // The parsed input is a temporary that lasts until the comparison ends, and outcome returns a
    // string of its own, so nothing refers to the input afterwards.
    for (const auto& c : cases) EXPECT_EQ(outcome(parse_relay_text(c.frame)), c.expected) << c.frame;
}

// A number such as 5.0 is a valid port, but the parser also keeps whether it was written as a
// plain integer. So 19132 arrives as plain, while 5.0 and 2e1 arrive as 5 and 20 with plain set to
// false.
TEST(RelayMessagesIn, PortKeepsValuesAndWhetherTheyArePlain) {
    using inbound::PortNumber;
    struct Case {
        std::string frame;
        PortNumber port;
        std::optional<PortNumber> bedrock, voice;
        // True for the integer 1 alone. The values 2, 1.0 and 1e0 leave the frame valid but give
        // false here.
        bool bin;
        std::optional<std::string_view> rank;
    };
    const Case cases[] = {
        {R"({"type":"port","port":25565})", {25565, true}, {}, {}, false, {}},
        {R"({"type":"port","port":25565,"bin":1})", {25565, true}, {}, {}, true, {}},
        {R"({"type":"port","port":25565,"bin":2})", {25565, true}, {}, {}, false, {}},
        {R"({"type":"port","port":25565,"bin":1.0})", {25565, true}, {}, {}, false, {}},
        {R"({"type":"port","port":25565,"bin":1e0})", {25565, true}, {}, {}, false, {}},
        {R"({"type":"port","port":5.0,"bedrock_port":19132,"voice_port":2e1,"rank":"supporter"})",
         {5, false}, PortNumber{19132, true}, PortNumber{20, false}, false, "supporter"},
    };
    for (const auto& c : cases) {
        const auto input = parse_relay_text(c.frame);
        // Points into input, so input has to be a named object that lives to the end of the loop
        // body.
        const auto* port = std::get_if<inbound::Port>(&input.message);
        // Has to be an ASSERT, because the pointer is followed in the next line and is null if the
        // frame became another message.
        ASSERT_NE(port, nullptr) << c.frame;
        EXPECT_EQ(port->port.value, c.port.value) << c.frame;
        EXPECT_EQ(port->port.plain, c.port.plain) << c.frame;
        // Presence is settled before the values are read: once this holds, a set c.bedrock means
        // the parsed port is set too and can be dereferenced. The voice port below follows the
        // same pattern.
        ASSERT_EQ(port->bedrock_port.has_value(), c.bedrock.has_value()) << c.frame;
        if (c.bedrock) {
            EXPECT_EQ(port->bedrock_port->value, c.bedrock->value) << c.frame;
            EXPECT_EQ(port->bedrock_port->plain, c.bedrock->plain) << c.frame;
        }
        ASSERT_EQ(port->voice_port.has_value(), c.voice.has_value()) << c.frame;
        if (c.voice) {
            EXPECT_EQ(port->voice_port->value, c.voice->value) << c.frame;
            EXPECT_EQ(port->voice_port->plain, c.voice->plain) << c.frame;
        }
        EXPECT_EQ(port->bin_is_plain_one, c.bin) << c.frame;
        EXPECT_EQ(port->rank, c.rank) << c.frame;
    }
}

// Unlike a port, a notice does not keep how its number was written. The frame with 5.0 is
// accepted, but its seconds read 0, the same as when the field is missing, so a reader cannot tell
// the two apart.
TEST(RelayMessagesIn, NoticeSecondsCountOnlyWhenPlain) {
    struct Case {
        std::string frame;
        std::optional<std::string_view> message;
        std::uint64_t seconds;
    };
    const Case cases[] = {
        {R"({"type":"notice","message":"restart","seconds":5})", "restart", 5},
        {R"({"type":"notice","seconds":5.0})", {}, 0},
        {R"({"type":"notice","seconds":172800})", {}, 172800},
        {R"({"type":"notice"})", {}, 0},
    };
    for (const auto& c : cases) {
        const auto input = parse_relay_text(c.frame);
        const auto* notice = std::get_if<inbound::Notice>(&input.message);
        ASSERT_NE(notice, nullptr) << c.frame;
        EXPECT_EQ(notice->message, c.message) << c.frame;
        EXPECT_EQ(notice->seconds, c.seconds) << c.frame;
    }
}

// std::get throws if the frame became a different message, and GoogleTest reports that as a
// failure, so these blocks need no type check of their own.
TEST(RelayMessagesIn, ConnectionMessagesCarryTheirFields) {
    {
        const auto input = parse_relay_text(R"({"type":"connect","conn":"p1","bedrock":true,"ip":"10.0.0.9"})");
        const auto& connect = std::get<inbound::Connect>(input.message);
        EXPECT_EQ(connect.conn, "p1");
        EXPECT_TRUE(connect.bedrock);
        EXPECT_EQ(connect.ip, "10.0.0.9");
    }
    {
        const auto input = parse_relay_text(R"({"type":"connect","conn":"p2","bedrock":false})");
        const auto& connect = std::get<inbound::Connect>(input.message);
        EXPECT_FALSE(connect.bedrock);
        // A missing ip stays nullopt and does not turn into an empty text.
        EXPECT_EQ(connect.ip, std::nullopt);
    }
    // Two wire types share one message struct, and the voice flag is what still tells them apart
    // after parsing. The same holds for the two close types further down.
    struct DatagramCase {
        std::string frame;
        bool voice;
    };
    for (const auto& c : {DatagramCase{R"({"type":"udp","conn":"d","data":"AQ=="})", false},
                          DatagramCase{R"({"type":"voice_udp","conn":"d","data":"AQ=="})", true}}) {
        const auto input = parse_relay_text(c.frame);
        const auto& datagram = std::get<inbound::Datagram>(input.message);
        EXPECT_EQ(datagram.conn, "d");
        // Still the base64 text as it was received. Parsing does not decode it to the single byte
        // 1.
        EXPECT_EQ(datagram.data, "AQ==");
        EXPECT_EQ(datagram.voice, c.voice) << c.frame;
    }
    for (const auto& c : {DatagramCase{R"({"type":"udp_close","conn":"d"})", false},
                          DatagramCase{R"({"type":"voice_udp_close","conn":"d"})", true}}) {
        const auto input = parse_relay_text(c.frame);
        const auto& close = std::get<inbound::DatagramClose>(input.message);
        EXPECT_EQ(close.conn, "d");
        EXPECT_EQ(close.voice, c.voice) << c.frame;
    }
    // The temporary input lives until the comparison is done, so its conn can be read without
    // naming it first.
    EXPECT_EQ(std::get<inbound::Close>(parse_relay_text(R"({"type":"close","conn":"x"})").message).conn, "x");
}

// A report without a message gives nullopt rather than an empty text, which keeps "no reason sent"
// distinct from an empty reason.
TEST(RelayMessagesIn, ReportsAndNamesKeepOptionalTexts) {
    EXPECT_EQ(std::get<inbound::Error>(parse_relay_text(R"({"type":"error"})").message).message, std::nullopt);
    EXPECT_EQ(std::get<inbound::UdpError>(parse_relay_text(R"({"type":"udp_error","message":"u"})").message).message,
              "u");
    EXPECT_EQ(
        std::get<inbound::VoiceError>(parse_relay_text(R"({"type":"voice_error","message":"v"})").message).message,
        "v");
    EXPECT_EQ(std::get<inbound::NameError>(parse_relay_text(R"({"type":"name_error","message":"n"})").message).message,
              "n");
    const auto name = parse_relay_text(R"({"type":"name","name":"abc","address":"abc.example"})");
    EXPECT_EQ(std::get<inbound::Name>(name.message).name, "abc");
    EXPECT_EQ(std::get<inbound::Name>(name.message).address, "abc.example");
    // The rank is kept for a pong as well, not only for a port message.
    const auto pong = parse_relay_text(R"({"type":"pong","rank":"free"})");
    EXPECT_EQ(std::get<inbound::Pong>(pong.message).rank, "free");
}

// The texts of a message must still read correctly after the RelayInput holding them has moved.
// One short and one long text are checked, since a std::string commonly stores short texts inside
// the object, where a move changes their address, and long ones on the heap.
TEST(RelayMessagesIn, PayloadTextOutlivesAMoveOfTheInput) {
    const std::string payload = repeat('Q', 4096);
    RelayInput first = parse_relay_text(R"({"type":"data","conn":"abc","data":")" + payload + R"("})");
    const RelayInput moved = std::move(first);
    // Taken from the new object after the move; first is not read again.
    const auto& data = std::get<inbound::Data>(moved.message);
    EXPECT_EQ(data.conn, "abc");
    EXPECT_EQ(data.data, payload);
}

}  // namespace
}  // namespace lumenrift::tunnel

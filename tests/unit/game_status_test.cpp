// The Minecraft status exchanges as bytes: what is asked, and how answers
// (and what comes instead of them) are read.

#include "diagnose/bedrock_status.hpp"
#include "diagnose/java_status.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumenrift::diagnose {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// A status packet as a server sends it: length, id 0, the JSON as a string.
std::string java_answer(const std::string& json) {
    // Writes seven bits per byte, lowest first, with the top bit set while more follow: 300 gives
    // 0xac (44 + 0x80), then 0x02. The loop tests at its end so that 0 still gives one byte.
    const auto varint = [](std::size_t value) {
        std::string out;
        do {
            std::uint8_t byte = value & 0x7F;
            value >>= 7;
            if (value) byte |= 0x80;
            out.push_back(static_cast<char>(byte));
        } while (value);
        return out;
    };
    // The inner length counts the JSON alone, the outer one all that follows it, the id and the
    // inner length included.
    const std::string body = std::string(1, '\0') + varint(json.size()) + json;
    return varint(body.size()) + body;
}

TEST(JavaStatus, TheRequestIsAHandshakeForStatusThenTheStatusRequest) {
    const auto request = java_status_request("127.0.0.1", 25565);
    // 0x13 is 19, the bytes after it in the handshake: id 1, protocol 5, address length 1, address
    // 9, port 2, next state 1. The protocol ff ff ff ff 0f is -1 as a VarInt, and 63 dd is 25565,
    // high byte first. The explicit sizes are needed because a literal would otherwise end at its
    // first zero.
    const std::string expected = std::string("\x13\x00\xff\xff\xff\xff\x0f\x09", 8) + "127.0.0.1" +
                                 std::string("\x63\xdd\x01", 3) + std::string("\x01\x00", 2);
    EXPECT_EQ(request, expected);
}

TEST(JavaStatus, AnswersAreReadWhateverTheirShape) {
    const std::string paper =
        R"({"version":{"name":"Paper 1.21.4","protocol":769},"players":{"max":20,"online":3,"sample":[]},)"
        R"("description":{"text":"","extra":[{"text":"\u00a7aA \u00a7lgreen"},{"text":" server\n"}]}})";
    const auto status = read_java_status(bytes_of(java_answer(paper)));
    const auto* read = std::get_if<JavaStatus>(&status);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->version, "Paper 1.21.4");
    EXPECT_EQ(read->protocol, 769);
    EXPECT_EQ(read->online, 3);
    EXPECT_EQ(read->max, 20);
    EXPECT_EQ(read->motd, "A green server") << "formatting codes and line breaks go";

    // Here the description is a bare string, and protocol and players are absent. Such an answer
    // is still read, while one without a version is refused further down.
    const auto plain = read_java_status(bytes_of(java_answer(R"({"version":{"name":"1.8"},"description":"Old"})")));
    ASSERT_TRUE(std::holds_alternative<JavaStatus>(plain));
    EXPECT_EQ(std::get<JavaStatus>(plain).motd, "Old");
    EXPECT_EQ(std::get<JavaStatus>(plain).max, 0) << "no players member";
}

// Whatever a server says goes on one line of a console, and into JSON.
TEST(JavaStatus, TheServersTextIsMadeSafeToShow) {
    std::string long_motd;
    // The doubled backslash puts the six-character escape into the JSON, which the reader turns
    // into the two bytes c3 a9. A limit of 100 characters therefore leaves 200 bytes.
    for (int i = 0; i < 120; ++i) long_motd += "\\u00e9";
    const auto status = read_java_status(bytes_of(java_answer(
        R"({"version":{"name":"\u001b[31mRed\u0007 1.21"},"description":")" + long_motd + R"("})")));
    const auto* read = std::get_if<JavaStatus>(&status);
    ASSERT_TRUE(read);
    // Only the escape character itself is removed; the "[31m" after it is printable and stays as
    // plain text.
    EXPECT_EQ(read->version, "[31mRed 1.21") << "control characters go";
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "\xC3\xA9";
    EXPECT_EQ(read->motd, hundred) << "cut after 100 characters, not in the middle of one";
}

TEST(JavaStatus, APartialAnswerWaitsForMoreAndAWrongOneIsNamed) {
    const auto whole = java_answer(R"({"version":{"name":"1.21"}})");
    // Cuts run from nothing at all to one byte short, so the reader may not judge before the
    // packet is complete.
    for (std::size_t cut = 0; cut < whole.size(); ++cut)
        EXPECT_TRUE(std::holds_alternative<NeedMore>(read_java_status(bytes_of(whole.substr(0, cut))))) << cut;

    struct Case {
        std::string what;
        std::string bytes;
        std::string why;
    };
    // Foreign servers must be known by their first bytes: read as a length, the 'H' of "HTTP" is
    // 72, and the reader would wait for bytes that never come, as the reply has only 28. In the
    // packet that is not filled, the inner length says 1 where two characters follow.
    const Case cases[] = {
        {"a web server", "HTTP/1.1 400 Bad Request\r\n\r\n", "it answered like a web server (HTTP)"},
        {"a TLS server", std::string("\x16\x03\x01\x00\x02\x02\x28", 7), "it began with 16 03 01 00 02 02 28"},
        {"a length too long to be a VarInt", std::string("\xff\xff\xff\xff\xff\x01", 6), "not a Minecraft status"},
        {"another packet id", std::string("\x02\x01\x00", 3), "not a Minecraft status"},
        {"a string that does not fill the packet", std::string("\x04\x00\x01{}", 5), "not a Minecraft status"},
        {"not JSON", java_answer("{not json"), "its status is not valid JSON"},
        {"no version", java_answer(R"({"players":{"max":1,"online":0}})"), "its status names no version"},
    };
    for (const auto& c : cases) {
        const auto read = read_java_status(bytes_of(c.bytes));
        const auto* not_java = std::get_if<NotJava>(&read);
        ASSERT_TRUE(not_java) << c.what;
        // A search and not a comparison, since `why` in the table may be just a part of the
        // message.
        EXPECT_NE(not_java->why.find(c.why), std::string::npos) << c.what << ": " << not_java->why;
    }
}

// With another `id` the datagram stays right in all else, so a refusal can only come from the id.
std::vector<std::uint8_t> pong(const std::string& text, std::uint8_t id = 0x1C) {
    std::vector<std::uint8_t> datagram{id};
    datagram.insert(datagram.end(), 16, 0x07);  // time and server GUID
    const auto ping = bedrock_ping(0, 0);
    datagram.insert(datagram.end(), ping.begin() + 9, ping.begin() + 25);  // the magic
    // High byte first: a text of 300 bytes gives 01 2c.
    datagram.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    datagram.push_back(static_cast<std::uint8_t>(text.size()));
    datagram.insert(datagram.end(), text.begin(), text.end());
    return datagram;
}

TEST(BedrockStatus, ThePingCarriesTimeMagicAndGuid) {
    const auto ping = bedrock_ping(0x0102030405060708, 0x1112131415161718);
    // Both numbers go high byte first, and their bytes all differ, so any change of order shows.
    const std::vector<std::uint8_t> expected{0x01, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE,
                                             0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78, 0x11, 0x12, 0x13, 0x14,
                                             0x15, 0x16, 0x17, 0x18};
    EXPECT_EQ(ping, expected);
}

TEST(BedrockStatus, ThePongsAdvertisementIsRead) {
    // Fields go by their position between semicolons: the name is second, then protocol, version,
    // players online and maximum, and the world is eighth.
    const auto status =
        read_bedrock_pong(pong("MCPE;Dedicated Server;766;1.21.50;2;10;13253860892328930865;Bedrock level;Survival;1;19132;19133;"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->motd, "Dedicated Server");
    EXPECT_EQ(status->version, "1.21.50");
    EXPECT_EQ(status->protocol, 766);
    EXPECT_EQ(status->online, 2);
    EXPECT_EQ(status->max, 10);
    EXPECT_EQ(status->world, "Bedrock level");
    EXPECT_TRUE(read_bedrock_pong(pong("MCPE;Short;766;1.21.50;0;5"))) << "the six first fields suffice";
    // The world comes out without the space that stood before its control character, so trimming
    // has to follow the removal of such characters.
    const auto raw = read_bedrock_pong(pong("MCPE;Two\nlines \x1b[2J\xff;766;1.21\r.50;0;5;1; World \x07"));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->motd, "Twolines [2J\xEF\xBF\xBD") << "control characters go, a stray byte is replaced";
    EXPECT_EQ(raw->version, "1.21.50");
    EXPECT_EQ(raw->world, "World");

    struct Case {
        std::string what;
        std::vector<std::uint8_t> datagram;
    };
    auto wrong_magic = pong("MCPE;m;1;1.0;0;5");
    // The magic fills bytes 17 to 32, after the id and 16 bytes of time and GUID, so byte 20 lies
    // inside it.
    wrong_magic[20] ^= 0xFF;
    auto cut = pong("MCPE;m;1;1.0;0;5");
    // The length field still says 16 while 15 bytes of text are left.
    cut.resize(cut.size() - 1);
    const Case cases[] = {
        {"another message id", pong("MCPE;m;1;1.0;0;5", 0x1D)},
        {"the magic changed", wrong_magic},
        {"text shorter than its length", cut},
        {"another game", pong("XYZ;m;1;1.0;0;5")},
        {"too few fields", pong("MCPE;m;1;1.0;0")},
        {"players not a number", pong("MCPE;m;1;1.0;many;5")},
        {"nothing but the id", {0x1C}},
    };
    for (const auto& c : cases) EXPECT_FALSE(read_bedrock_pong(c.datagram)) << c.what;
}

}  // namespace
}  // namespace lumenrift::diagnose

// Reading the website's tunnel definitions from a sync answer.

#include "runner/tunnel_definition.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <string>

namespace lumenrift::runner {
namespace {

// The text is parsed first, so malformed JSON would throw in boost::json::parse before the reader
// under test runs. The answers below are valid JSON and differ in meaning, not in syntax.
std::vector<TunnelDefinition> read(const std::string& answer) {
    return read_tunnel_definitions(boost::json::parse(answer));
}

TEST(TunnelDefinition, AFullElementIsReadAsItStands) {
    // The element also holds a member named extra that no check mentions: an unknown member must
    // not keep the element from being read.
    const auto definitions = read(R"({"revision":"5","tunnels":[{"id":42,"name":"Survival","type":"minecraft-java",
        "localIp":"127.0.0.1","localPort":25565,"region":"eu","enabled":true,"blocked":"","extra":1}]})");
    ASSERT_EQ(definitions.size(), 1u);
    const auto& d = definitions[0];
    EXPECT_EQ(d.id, 42u);
    EXPECT_EQ(d.name, "Survival");
    EXPECT_EQ(d.type, "minecraft-java");
    EXPECT_EQ(d.local_ip, "127.0.0.1");
    EXPECT_EQ(d.local_port, 25565);
    EXPECT_EQ(d.region, "eu");
    EXPECT_TRUE(d.enabled);
    // Compared with an optional that holds a value, so a blocked member that is present has to
    // stay apart from an absent one.
    EXPECT_EQ(d.blocked, std::optional<std::string>(""));
}

TEST(TunnelDefinition, ThePROXYProtocolIsOnlyForTheTwoVersionNames) {
    const struct {
        const char* member;
        tunnel::ProxyProtocol version;
    } cases[] = {
        {"", tunnel::ProxyProtocol::off},
        {R"(,"proxyProtocol":"v1")", tunnel::ProxyProtocol::v1},
        {R"(,"proxyProtocol":"v2")", tunnel::ProxyProtocol::v2},
        {R"(,"proxyProtocol":"v\u00012")", tunnel::ProxyProtocol::v2},  // the text rule drops control characters
        {R"(,"proxyProtocol":"V2")", tunnel::ProxyProtocol::off},
        {R"(,"proxyProtocol":"off")", tunnel::ProxyProtocol::off},
        {R"(,"proxyProtocol":2)", tunnel::ProxyProtocol::off},
        {R"(,"proxyProtocol":null)", tunnel::ProxyProtocol::off},
    };
    for (const auto& c : cases) {
        // A fragment that names the member brings its own leading comma, so it can follow
        // localPort directly: the v1 row gives {"id":1,"localPort":25565,"proxyProtocol":"v1"}. An
        // unusable version turns the feature off but keeps the tunnel.
        const auto definitions = read(std::string(R"({"tunnels":[{"id":1,"localPort":25565)") + c.member + "}]}");
        ASSERT_EQ(definitions.size(), 1u) << c.member;
        EXPECT_EQ(definitions[0].proxy_protocol, c.version) << c.member;
    }
}

TEST(TunnelDefinition, ElementsWithoutAUsableIdOrPortAreSkipped) {
    struct Case {
        const char* element;
        bool kept;
    };
    // Both ends of the port range are kept, 1 and 65535. The largest id is 2^64-1, which
    // Boost.JSON stores as an unsigned number while it stores 1 as a signed one, so the reader has
    // to take both kinds. Digits in a string are not turned into a number.
    const Case cases[] = {
        {R"({"id":1,"localPort":1})", true},
        {R"({"id":1,"localPort":65535})", true},
        {R"({"id":18446744073709551615,"localPort":80})", true},
        {R"({"id":-1,"localPort":80})", false},
        {R"({"id":"7","localPort":80})", false},
        {R"({"id":1.5,"localPort":80})", false},
        {R"({"localPort":80})", false},
        {R"({"id":1,"localPort":0})", false},
        {R"({"id":1,"localPort":70000})", false},
        {R"({"id":1,"localPort":"80"})", false},
        {R"({"id":1})", false},
        {R"([1,80])", false},
        {R"("tunnel")", false},
    };
    for (const auto& c : cases) {
        // One element per answer, so the size tells by itself whether that element was kept.
        const auto definitions = read(std::string(R"({"tunnels":[)") + c.element + "]}");
        EXPECT_EQ(definitions.size(), c.kept ? 1u : 0u) << c.element;
    }
}

// Unlike id and localPort, these members do not cost the element its place in the list: a wrong
// kind falls back to an empty text, false or no value.
TEST(TunnelDefinition, MembersOfTheWrongKindCountAsAbsent) {
    const auto definitions = read(R"({"tunnels":[{"id":3,"localPort":80,"name":5,"type":null,"enabled":"yes",
        "blocked":7,"region":["eu"]}]})");
    ASSERT_EQ(definitions.size(), 1u);
    EXPECT_EQ(definitions[0].name, "");
    EXPECT_EQ(definitions[0].type, "");
    EXPECT_EQ(definitions[0].region, "");
    EXPECT_FALSE(definitions[0].enabled);
    EXPECT_FALSE(definitions[0].blocked);
}

// The root must be an object and tunnels an array: a single tunnel given as an object is not read
// as a list of one.
TEST(TunnelDefinition, AnswersWithoutTunnelsOrRevisionReadAsEmpty) {
    EXPECT_TRUE(read(R"({"revision":"2"})").empty());
    EXPECT_TRUE(read(R"({"tunnels":{"id":1,"localPort":80}})").empty());
    EXPECT_TRUE(read("[]").empty());
    EXPECT_EQ(sync_revision(boost::json::parse(R"({"revision":"a b/é"})")), "a b/é");
    // A number is not turned into text, so 5 reads as no revision.
    EXPECT_EQ(sync_revision(boost::json::parse(R"({"revision":5})")), "");
    EXPECT_EQ(sync_revision(boost::json::parse(R"({})")), "");
}

// The reader does not merge by id: code that keys tunnels by id has to expect the same one twice,
// in the order of the answer.
TEST(TunnelDefinition, DuplicateIdsAreBothKeptInOrder) {
    const auto definitions = read(R"({"tunnels":[{"id":1,"localPort":80,"name":"a"},{"id":1,"localPort":81,"name":"b"}]})");
    ASSERT_EQ(definitions.size(), 2u);
    EXPECT_EQ(definitions[0].name, "a");
    EXPECT_EQ(definitions[1].name, "b");
}

TEST(CleanText, ControlCharactersGoAndTheRestIsCutAfter100Characters) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The bytes c2 85 and c2 a0 share their first byte, yet the first pair is a control character
    // and goes while the second stays, so the text has to be judged by character. In the row with
    // 20 newlines, 121 characters shrink to 101 before the cut, which then takes off the z.
    const Case cases[] = {
        {"Survival", "Survival"},
        {"two\nlines\ttab\x7f", "twolinestab"},
        {"c1 \xc2\x85 gone, \xc2\xa0 kept", "c1  gone, \xc2\xa0 kept"},
        {std::string(150, 'x'), std::string(100, 'x')},
        // Characters, not bytes: 150 two-byte letters keep 100 letters.
        {[] { std::string s; for (int i = 0; i < 150; ++i) s += "\xc3\xa9"; return s; }(),
         [] { std::string s; for (int i = 0; i < 100; ++i) s += "\xc3\xa9"; return s; }()},
        // Dropped characters do not count towards the limit.
        {std::string(20, '\n') + std::string(100, 'y') + "z", std::string(100, 'y')},
        {"\xf0\x9f\x8e\xae game", "\xf0\x9f\x8e\xae game"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_text(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace lumenrift::runner

/*
 * Checks the writing and reading of JSON values. The first test parses a text with Boost.JSON and
 * lays it out again, compact and then indented by two spaces. The others cover parse_object, which
 * gives a result only when the whole text is one object, and the typed lookups that read single
 * members from it.
 */
#include "json/layout.hpp"
#include "json/read.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace lumenrift::json {
namespace {

TEST(JsonLayout, CompactAndIndentedKeepMemberOrder) {
    // The keys are out of alphabetical order, so a writer that sorted them would fail. Empty {}
    // and [] stay closed up even when indented.
    const auto value = boost::json::parse(R"({"zeta":1,"alpha":{"b":[1,"x",{}],"a":[]},"s":"é\"\n"})");
    EXPECT_EQ(to_compact(value), R"({"zeta":1,"alpha":{"b":[1,"x",{}],"a":[]},"s":"é\"\n"})");
    EXPECT_EQ(to_indented(value),
              "{\n"
              "  \"zeta\": 1,\n"
              "  \"alpha\": {\n"
              "    \"b\": [\n"
              "      1,\n"
              "      \"x\",\n"
              "      {}\n"
              "    ],\n"
              "    \"a\": []\n"
              "  },\n"
              "  \"s\": \"é\\\"\\n\"\n"
              "}");
}

TEST(JsonRead, AcceptsWhitespaceAroundOneObjectOnly) {
    struct Case {
        std::string text;
        bool readable;
    };
    // The length 8 takes in the zero byte after the seven characters of {"a":1}; without it the
    // string would stop there and be readable.
    const Case cases[] = {
        {R"({"a":1})", true},
        {" \t\r\n{\"a\":1} \n\n ", true},
        {"{\"a\":1}x", false},
        {"{\"a\":1}{}", false},
        {"{\"a\":1}\n//", false},
        {"[1]", false},
        {"\"text\"", false},
        {"", false},
        {"{\"a\":1", false},
        {std::string("{\"a\":\"\xff\"}"), false},
        {std::string("{\"a\":1}\0", 8), false},
        {"{\"a\":1,}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_object(c.text).has_value(), c.readable) << c.text;
}

TEST(JsonRead, MembersOfTheWrongTypeCountAsAbsent) {
    const auto object = parse_object(R"({"s":"t","n":5,"f":1.0,"neg":-3,"b":true,"o":{},"a":[],"null":null})");
    ASSERT_TRUE(object);
    EXPECT_EQ(string_member(*object, "s"), "t");
    EXPECT_FALSE(string_member(*object, "n"));
    EXPECT_FALSE(string_member(*object, "missing"));
    EXPECT_EQ(int_member(*object, "n"), 5);
    EXPECT_FALSE(int_member(*object, "f")) << "1.0 is not an integer";
    EXPECT_EQ(int_member(*object, "neg"), -3);
    // A negative number has no unsigned value, so it counts as absent, while 5 is readable through
    // both lookups.
    EXPECT_FALSE(uint_member(*object, "neg"));
    EXPECT_EQ(uint_member(*object, "n"), 5u);
    // Compared with true, because a bare truth test would only show that the member is present.
    EXPECT_EQ(bool_member(*object, "b"), true);
    EXPECT_FALSE(bool_member(*object, "null"));
    EXPECT_NE(object_member(*object, "o"), nullptr);
    EXPECT_EQ(object_member(*object, "a"), nullptr);
    EXPECT_NE(array_member(*object, "a"), nullptr);
}

}  // namespace
}  // namespace lumenrift::json

/*
 * Checks the text that event_line produces for host events: one JSON object on one line, ended by
 * a line feed. Each case pairs an event with the exact bytes expected, so member order, spacing,
 * nulls and escaping are all pinned by a single comparison. Line feeds inside a text go out
 * escaped, so the one at the end marks where an event stops.
 */
#include "share/host_event.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumenrift::share {
namespace {

TEST(HostEvent, EveryKindIsOneCompactLineWithMembersInOrder) {
    struct Case {
        HostEvent event;
        // Held without the final line feed, which the loop adds before comparing.
        std::string line;
    };
    // An absent optional is written as null and its member stays in place, while empty text or an
    // empty list stays "" or []: the first Account has a null name but an empty id. Ports are
    // written as given, 0 included. Invalid UTF-8 is replaced byte by byte, so the cut-off
    // sequence E2 82 at the end of the last case becomes two U+FFFD, not one.
    const Case cases[] = {
        {event::Hello{}, R"({"event":"hello","protocol":1,"version":"2.0.0"})"},
        {event::Rank{"gold"}, R"({"event":"rank","rank":"gold"})"},
        {event::Rank{}, R"({"event":"rank","rank":null})"},
        {event::Voice{}, R"({"event":"voice","voice":null})"},
        {event::Voice{HostPort{"voice.example", 24454}},
         R"({"event":"voice","voice":{"host":"voice.example","port":24454}})"},
        {event::Name{"castle", "castle.play.example"},
         R"({"event":"name","name":"castle","address":"castle.play.example"})"},
        {event::LaunchArgs{}, R"({"event":"launch_args","args":[]})"},
        {event::LaunchArgs{{"-Dgeyser.port=19132", "two words"}},
         R"({"event":"launch_args","args":["-Dgeyser.port=19132","two words"]})"},
        {event::Account{false, false, std::nullopt, "", std::nullopt},
         R"({"event":"account","signed_in":false,"allowed":false,"name":null,"id":"","rank":null})"},
        {event::Account{true, true, "Ana", "42", "pro"},
         R"({"event":"account","signed_in":true,"allowed":true,"name":"Ana","id":"42","rank":"pro"})"},
        {event::Status{"signing_in"}, R"({"event":"status","state":"signing_in"})"},
        {event::SignIn{"https://signin.example/authorize?client_id=7&port=50123"},
         R"({"event":"sign_in","url":"https://signin.example/authorize?client_id=7&port=50123"})"},
        {event::Online{"play.example:31000", std::nullopt},
         R"({"event":"online","address":"play.example:31000","bedrock":null})"},
        {event::Online{"play.example:31000", HostPort{"play.example", 0}},
         R"({"event":"online","address":"play.example:31000","bedrock":{"host":"play.example","port":0}})"},
        {event::Online{"castle.play.example", HostPort{"play.example", 65535}},
         R"({"event":"online","address":"castle.play.example","bedrock":{"host":"play.example","port":65535}})"},
        {event::Log{"Your address is castle.play.example"},
         R"({"event":"log","message":"Your address is castle.play.example"})"},
        {event::Error{"An address name uses letters, digits and -."},
         R"({"event":"error","message":"An address name uses letters, digits and -."})"},
        // Escaping: quotes, backslash and control characters; nothing else.
        {event::Log{"say \"hi\" \\ C:\\x\n\t\r\x01\x1F end"},
         R"({"event":"log","message":"say \"hi\" \\ C:\\x\n\t\r\u0001\u001f end"})"},
        {event::Error{"a/b <&> \x7F"}, "{\"event\":\"error\",\"message\":\"a/b <&> \x7F\"}"},
        // Non-ASCII goes out as UTF-8, not as \u escapes.
        {event::Log{"Caf\xC3\xA9 \xE2\x98\x95 \xF0\x9F\x8E\xAE"},
         "{\"event\":\"log\",\"message\":\"Caf\xC3\xA9 \xE2\x98\x95 \xF0\x9F\x8E\xAE\"}"},
        // Bytes that are not UTF-8 become U+FFFD so the line stays valid JSON.
        {event::Error{"bad \xFF\xC3 end \xE2\x82"},
         "{\"event\":\"error\",\"message\":\"bad \xEF\xBF\xBD\xEF\xBF\xBD end \xEF\xBF\xBD\xEF\xBF\xBD\"}"},
    };
    for (const auto& c : cases) {
        // Names the failing case by its expected line; the check below is not fatal, so the
        // remaining cases still run.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(event_line(c.event), c.line + "\n");
    }
}

}  // namespace
}  // namespace lumenrift::share

/*
 * Runs a table of tunnel events through tunnel_event_line and compares the text of the result with
 * the JSON line the launcher should get. Events that the launcher has no use for give no line,
 * which the table writes as an empty string.
 */
#include "share/tunnel_event_line.hpp"

#include "event_text.hpp"
#include "share/host_event.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumenrift::share {
namespace {

TEST(TunnelEventLine, EachEventTellsTheLauncherWhatItMeans) {
    namespace te = tunnel::event;
    struct Case {
        tunnel::TunnelEvent event;
        std::string line;  // empty: nothing
    };
    // A Rank or VoicePort without a value still gives a line, with null, so the launcher can clear
    // what it showed; a Name with empty texts keeps them as texts. A Notice passes on its message
    // but not its number.
    const Case cases[] = {
        {te::State{"online"}, ""},
        {te::Log{"Connecting to wss://relay…"}, R"({"event":"log","message":"Connecting to wss://relay…"})"},
        {te::RelayError{"Bad relay URL: x"}, R"({"event":"error","message":"Bad relay URL: x"})"},
        {te::Online{31000, 40001}, ""},
        {te::PlayerCount{3}, ""},
        {te::Latency{42}, ""},
        {te::Rank{"gold"}, R"({"event":"rank","rank":"gold"})"},
        {te::Rank{}, R"({"event":"rank","rank":null})"},
        {te::VoicePort{24454}, R"({"event":"voice","voice":{"host":"eu.play.example","port":24454}})"},
        {te::VoicePort{}, R"({"event":"voice","voice":null})"},
        {te::Name{"castle", "castle.eu.example"}, R"({"event":"name","name":"castle","address":"castle.eu.example"})"},
        {te::Name{"", ""}, R"({"event":"name","name":"","address":""})"},
        {te::NameError{"taken"}, R"({"event":"error","message":"taken"})"},
        {te::ListingError{"no listing"}, ""},
        {te::BedrockError{"no bedrock"}, R"({"event":"error","message":"no bedrock"})"},
        {te::VoiceError{"no voice"}, R"({"event":"error","message":"no voice"})"},
        {te::Notice{"Maintenance at noon", 60}, R"({"event":"log","message":"Maintenance at noon"})"},
        {te::Notice{"", 60}, ""},
        {te::Wake{}, ""},
        {te::Stopped{}, ""},
    };
    for (const auto& c : cases) {
        // The index names the kind of event, not the row: both Rank rows trace the same number.
        SCOPED_TRACE(c.event.index());
        // VoicePort carries just a port, so the host in its line comes from this second argument.
        EXPECT_EQ(text_of(tunnel_event_line(c.event, "eu.play.example")), c.line);
    }
}

}  // namespace
}  // namespace lumenrift::share

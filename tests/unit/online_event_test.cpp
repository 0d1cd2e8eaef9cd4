/*
 * Checks which address a host is told to share and when that news is repeated. online_event builds
 * the event from the public ports, the region's play host and a saved name; OnlineEventTracker
 * wraps the same choice and returns an event only when it differs from the last one. The tests
 * compare the printed text, so they also fix the exact JSON line. Calls on one tracker build on
 * each other, so the order of the steps in the second test matters.
 */
#include "share/online_event.hpp"

#include "event_text.hpp"
#include "share/host_event.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumenrift::share {
namespace {

const PublicPlace eu{"eu.play.example", "eu"};

// No event becomes an empty string, so comparing with "" tells silence from a printed line.
std::string line_of(const std::optional<event::Online>& event) {
    return event ? text_of(HostEvent(*event)) : std::string();
}

TEST(OnlineEvent, ShowsTheSavedNameOnlyWhenItLivesInThisRegion) {
    struct Case {
        const char* what;
        PublicPorts ports;
        SavedAddress saved;
        std::string line;
    };
    // The saved region is compared with the place's region: "la" against "eu" falls back to the
    // play host with its port, 31000. A saved name is shown without a port. The Bedrock part uses
    // the play host and its own port in either case, even beside a saved name.
    const Case cases[] = {
        {"nothing saved", {31000, std::nullopt}, {}, R"({"event":"online","address":"eu.play.example:31000","bedrock":null})"},
        {"a name of this region", {31000, std::nullopt}, {"castle", "castle.eu.example", "eu"},
         R"({"event":"online","address":"castle.eu.example","bedrock":null})"},
        {"a name of another region", {31000, std::nullopt}, {"castle", "castle.la.example", "la"},
         R"({"event":"online","address":"eu.play.example:31000","bedrock":null})"},
        {"a Bedrock port: on the play host", {31000, 40001}, {"castle", "castle.eu.example", "eu"},
         R"({"event":"online","address":"castle.eu.example","bedrock":{"host":"eu.play.example","port":40001}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text_of(HostEvent(online_event(c.ports, eu, c.saved))), c.line);
    }
}

TEST(OnlineEvent, RepeatsAreNotPrinted) {
    OnlineEventTracker tracker;
    const SavedAddress none;
    // Missing ports mean offline.
    EXPECT_EQ(line_of(tracker.update(std::nullopt, eu, none)), "") << "nothing while offline";

    const PublicPorts first{31000, std::nullopt};
    EXPECT_NE(line_of(tracker.update(first, eu, none)), "");
    EXPECT_EQ(line_of(tracker.update(first, eu, none)), "") << "same address, same Bedrock part";

    const PublicPorts with_bedrock{31000, 40001};
    EXPECT_EQ(line_of(tracker.update(with_bedrock, eu, none)),
              R"({"event":"online","address":"eu.play.example:31000","bedrock":{"host":"eu.play.example","port":40001}})");
    EXPECT_EQ(line_of(tracker.update(with_bedrock, eu, none)), "");
    EXPECT_NE(line_of(tracker.update(PublicPorts{31000, 40002}, eu, none)), "") << "another Bedrock port";
    // This line was already returned at the start of the test, yet it counts as new: the
    // comparison is with the last event, not with all earlier ones.
    EXPECT_NE(line_of(tracker.update(first, eu, none)), "") << "the Bedrock part went away";

    const SavedAddress castle{"castle", "castle.eu.example", "eu"};
    EXPECT_EQ(line_of(tracker.update(first, eu, castle)),
              R"({"event":"online","address":"castle.eu.example","bedrock":null})");
    // The port moves from 31000 to 32000, but the line reads "castle.eu.example" both times. The
    // tracker has to compare what is shown and not the ports it was given.
    EXPECT_EQ(line_of(tracker.update(PublicPorts{32000, std::nullopt}, eu, castle)), "")
        << "a new public port changes nothing the launcher sees behind a saved name";

    // Going offline is silent but makes the tracker forget the last event, which the next step
    // relies on.
    EXPECT_EQ(line_of(tracker.update(std::nullopt, eu, castle)), "");
    EXPECT_NE(line_of(tracker.update(PublicPorts{32000, std::nullopt}, eu, castle)), "")
        << "after going offline the same line is news again";
}

}  // namespace
}  // namespace lumenrift::share

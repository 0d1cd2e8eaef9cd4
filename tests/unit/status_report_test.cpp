// The runner's status table and the report body made from it.

#include "runner/status_table.hpp"

#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <string>

namespace lumenrift::runner {
namespace {

using namespace std::chrono_literals;

// This changes the table: take_report hands over the waiting lines and clears the dirty flag, so a
// second call can give a different text.
std::string report(StatusTable& table) { return boost::json::serialize(table.take_report()); }

TEST(StatusReport, AnEmptyTableReportsNoTunnels) {
    StatusTable table;
    EXPECT_FALSE(table.dirty());
    EXPECT_EQ(report(table), R"({"version":"2.0.0","tunnels":[]})");
}

// The ids are added as 9, 2 and 5, so the sorted order in the report can't be the order of
// insertion. Tunnel 9 gets a line but no state, which is why it shows as waiting with a null
// address.
TEST(StatusReport, EntriesGoOutInIdOrderWithTheirLinesTakenOut) {
    StatusTable table;
    table.add_line(9, "Starting: 127.0.0.1:25565");
    table.set_state(2, "online", "play.example:25565");
    table.add_line(2, "Online at play.example:25565");
    table.set_state(5, "off", std::nullopt);
    EXPECT_TRUE(table.dirty());
    EXPECT_EQ(report(table),
              R"({"version":"2.0.0","tunnels":[)"
              R"({"id":2,"state":"online","address":"play.example:25565","lines":["Online at play.example:25565"]},)"
              R"({"id":5,"state":"off","address":null,"lines":[]},)"
              R"({"id":9,"state":"waiting","address":null,"lines":["Starting: 127.0.0.1:25565"]}]})");
    EXPECT_FALSE(table.dirty());
    // The lines went out with that report; the states stay.
    EXPECT_EQ(report(table),
              R"({"version":"2.0.0","tunnels":[)"
              R"({"id":2,"state":"online","address":"play.example:25565","lines":[]},)"
              R"({"id":5,"state":"off","address":null,"lines":[]},)"
              R"({"id":9,"state":"waiting","address":null,"lines":[]}]})");
}

// A report is taken between the steps so that each one starts with the flag clear. Repeating the
// same state and address leaves it clear, a new address alone sets it, as h:1 to h:2 shows, and so
// does a new line.
TEST(StatusReport, OnlyARealChangeMarksTheTable) {
    StatusTable table;
    table.set_state(1, "connecting", std::nullopt);
    (void)table.take_report();
    table.set_state(1, "connecting", std::nullopt);
    EXPECT_FALSE(table.dirty());
    table.set_state(1, "online", "h:1");
    EXPECT_TRUE(table.dirty());
    (void)table.take_report();
    table.set_state(1, "online", "h:2");
    EXPECT_TRUE(table.dirty());
    (void)table.take_report();
    table.add_line(1, "same line");
    EXPECT_TRUE(table.dirty());
}

TEST(StatusReport, OnlyTheNewest50LinesAreKept) {
    StatusTable table;
    for (int i = 1; i <= 60; ++i) table.add_line(1, "line " + std::to_string(i));
    const auto* entry = table.find(1);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->lines.size(), 50u);
    EXPECT_EQ(entry->lines.front(), "line 11");
    EXPECT_EQ(entry->lines.back(), "line 60");
}

TEST(StatusReport, ReportsAreDueOnChangesAndOnTheHeartbeat) {
    // Stands for the time of the last report. A change is due at once, even with no time passed;
    // without one, the 20 second limit is inclusive, so 19 is too early and 20 is due. A time
    // before the last report must count as not due.
    const auto start = std::chrono::steady_clock::now();
    struct Case {
        bool dirty;
        std::chrono::steady_clock::time_point now;
        bool due;
    };
    const Case cases[] = {
        {true, start, true},
        {false, start + 19s, false},
        {false, start + 20s, true},
        {false, start - 1s, false},  // a clock that went back
    };
    for (const auto& c : cases) EXPECT_EQ(report_due(c.dirty, start, c.now, 20s), c.due);
}

}  // namespace
}  // namespace lumenrift::runner

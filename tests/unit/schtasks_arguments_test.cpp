/*
 * Pins the exact argument lists given to schtasks and the command line that the scheduled task
 * will run. Whole lists are compared, so a word added, dropped or moved fails a test just as a
 * changed one does.
 */
#include "platform/schtasks_arguments.hpp"

#include <gtest/gtest.h>

namespace lumenrift::platform::schtasks {
namespace {

using Words = std::vector<std::string>;

TEST(SchtasksArguments, ListsAreExact) {
    const std::string exe = R"(C:\Program Files\Lumenrift\lumenrift-agent.exe)";
    const std::string folder = R"(D:\my data\agent)";
    EXPECT_EQ(create_arguments(exe, folder),
              (Words{"/Create", "/F", "/SC", "ONLOGON", "/RL", "LIMITED", "/TN", "Lumenrift Agent", "/TR",
                     R"("C:\Program Files\Lumenrift\lumenrift-agent.exe" run --data "D:\my data\agent")"}));
    EXPECT_EQ(start_arguments(), (Words{"/Run", "/TN", "Lumenrift Agent"}));
    EXPECT_EQ(end_arguments(), (Words{"/End", "/TN", "Lumenrift Agent"}));
    EXPECT_EQ(delete_arguments(), (Words{"/Delete", "/F", "/TN", "Lumenrift Agent"}));
    // A relative folder stays as typed.
    EXPECT_EQ(task_command_line("a.exe", R"(data\rel)"), R"("a.exe" run --data "data\rel")");
}

TEST(SchtasksArguments, TrailingBackslashesDoNotEscapeTheClosingQuote) {
    struct Case {
        const char* folder;
        const char* line;
    };
    const Case cases[] = {
        {R"(D:\)", R"("a.exe" run --data "D:\\")"},
        {R"(D:\my data\\)", R"("a.exe" run --data "D:\my data\\\\")"},
        {R"(\\server\share\agent)", R"("a.exe" run --data "\\server\share\agent")"},
        {"", R"("a.exe" run --data "")"},
    };
    for (const auto& c : cases) EXPECT_EQ(task_command_line("a.exe", c.folder), c.line) << c.folder;
}

}  // namespace
}  // namespace lumenrift::platform::schtasks

/*
 * Checks that arguments joined into one Windows command line come apart again as the same words.
 * Each argument is quoted on its own, compared with the exact expected text and then split by
 * split_arguments, a separate reading of the Windows rules, so a mistake in the quoting is not
 * mirrored in the check. The scheduled task needs this twice, since one of its arguments is itself
 * a command line with quoted parts.
 */
#include "platform/schtasks_arguments.hpp"
#include "platform/windows_command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumenrift::platform::windows_command_line {
namespace {

using Words = std::vector<std::string>;

// The arguments after the program's name, split as the C runtime and
// CommandLineToArgvW split them: 2n backslashes before a quote give n and the
// quote opens or closes, 2n+1 give n and a literal quote, other backslashes
// are literal; outside quotes, spaces and tabs separate.
Words split_arguments(std::string_view line) {
    Words words;
    std::size_t i = 0;
    // The program's name: up to the first space, quotes only group.
    for (bool quoted = false; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i)
        if (line[i] == '"') quoted = !quoted;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // Separators at the end of the line add no empty word. An empty argument still comes
        // through, because its pair of quotes starts a word that stays empty.
        if (i == line.size()) return words;
        std::string word;
        bool quoted = false;
        // Each pass takes a run of backslashes with the quote or character after it, because what
        // the backslashes mean depends on what follows them. A quote left open carries the word to
        // the end of the line.
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
            if (i < line.size() && line[i] == '"') {
                word.append(backslashes / 2, '\\');
                // For a\\\"b the three backslashes before the quote give one backslash and a
                // literal quote, so the word is a\"b and the quoting state stays as it was.
                if (backslashes % 2 == 1) word += '"';
                else quoted = !quoted;
                ++i;
            } else {
                word.append(backslashes, '\\');
                // The run of backslashes may have ended at a separator or at the end of the line,
                // so both are tested again before a character is taken.
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) word += line[i++];
            }
        }
        words.push_back(std::move(word));
    }
}

// Qualified below: with a std::string argument, std::quoted would be found too.
struct Case {
    const char* what;
    std::string argument;
    std::string expected;
};

TEST(WindowsCommandLine, QuotesEachArgumentSoItSplitsBackUnchanged) {
    const std::vector<Case> cases = {
        {"plain word", "schtasks", "schtasks"},
        {"switch", "/Create", "/Create"},
        {"empty", "", R"("")"},
        {"space", "Lumenrift Agent", R"("Lumenrift Agent")"},
        {"tab", "a\tb", "\"a\tb\""},
        {"newline", "a\nb", "\"a\nb\""},
        {"vertical tab", "a\vb", "\"a\vb\""},
        {"quote without space", R"(a"b)", R"("a\"b")"},
        {"embedded quotes", R"(say "hi" now)", R"("say \"hi\" now")"},
        {"only a quote", R"(")", R"("\"")"},
        {"backslashes stay without quoting", R"(C:\folder\)", R"(C:\folder\)"},
        {"backslashes inside quotes stay", R"(C:\Program Files\a.exe)", R"("C:\Program Files\a.exe")"},
        {"trailing backslash", R"(C:\my data\)", R"("C:\my data\\")"},
        {"trailing backslashes", R"(C:\my data\\)", R"("C:\my data\\\\")"},
        {"backslash before a quote", R"(a\"b)", R"("a\\\"b")"},
        {"backslashes before a quote", R"(a\\"b)", R"("a\\\\\"b")"},
        {"not ASCII", "C:\\donn\xc3\xa9" "es", "C:\\donn\xc3\xa9" "es"},
        {"task command line, folder with spaces",
         schtasks::task_command_line(R"(C:\Program Files\Lumenrift\lumenrift-agent.exe)", R"(D:\my data\agent)"),
         R"("\"C:\Program Files\Lumenrift\lumenrift-agent.exe\" run --data \"D:\my data\agent\"")"},
        {"task command line, folder ending in a backslash", schtasks::task_command_line("a.exe", R"(D:\my data\)"),
         R"("\"a.exe\" run --data \"D:\my data\\\\\"")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_command_line::quoted(c.argument), c.expected) << c.what;
        // The "p " stands for the program's name, which split_arguments skips.
        EXPECT_EQ(split_arguments("p " + windows_command_line::quoted(c.argument)), Words{c.argument}) << c.what;
    }
}

TEST(WindowsCommandLine, TheWholeLineSplitsIntoTheSchtasksWords) {
    const std::string exe = R"(C:\Program Files\Lumenrift\lumenrift-agent.exe)";
    // Combines the hard spots in one folder: quotes, a space after a backslash and a backslash at
    // the end.
    const std::string folder = R"(D:\my "data"\ agent\)";
    const Words arguments = schtasks::create_arguments(exe, folder);
    const std::string line = command_line("schtasks", arguments);
    EXPECT_TRUE(line.starts_with(R"(schtasks /Create /F /SC ONLOGON /RL LIMITED /TN "Lumenrift Agent" /TR ")")) << line;
    // Only the outer quoting is undone here, so the command line after /TR must come back as a
    // single word with its own quotes intact.
    EXPECT_EQ(split_arguments(line), arguments);
    // The program's path is quoted by need like an argument, while "?" and "&" alone bring no
    // quotes.
    EXPECT_EQ(command_line(R"(C:\Program Files\Browser\b.exe)", {"https://site.example/?a=1&b=2"}),
              R"("C:\Program Files\Browser\b.exe" https://site.example/?a=1&b=2)");
}

}  // namespace
}  // namespace lumenrift::platform::windows_command_line

// The built program run as a user or a launcher runs it.

#include "e2e/agent_user.hpp"
#include "e2e/event_lines.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumenrift::testing {
namespace {

namespace fs = std::filesystem;

// Compared whole with what the program prints, so a change to the help text, even in its spacing,
// has to be made here as well.
const std::string usage =
    "usage: lumenrift-agent [run]                 link if needed, then run the tunnels made on site.example\n"
    "       lumenrift-agent install | uninstall    start with the computer, or stop doing that\n"
    "       lumenrift-agent status | unlink        whether this computer is linked, or forget the link\n"
    "       lumenrift-agent version\n"
    "       add --data <folder> to any of these to keep the agent's files somewhere else\n"
    "\n"
    "for host apps:\n"
    "       lumenrift-agent --data <folder> tunnel --server <name> --port <number> [--bedrock-port <number> | --bedrock-server]\n"
    "                                              [--region auto|in|eu|la] [--voice-port <number>] [--primary] [--protocol tcp|udp|both]\n"
    "       lumenrift-agent --data <folder> launch-args --server <name> --port <number> --bedrock-port <number> [--primary]\n"
    "       lumenrift-agent --data <folder> account status | sign-in | sign-out\n";
const std::string no_home = "No home folder found. Use --data <folder>.\n";

// Gives each test a fresh user with an empty home, so no test sees a folder or key left by
// another.
class CommandLine : public ::testing::Test {
protected:
    // The usage text and the reply to unlink name the website, and the expected strings here spell
    // it as site.example.
    CommandLine() { user.environment["LUMENRIFT_WEBSITE_HOST"] = "site.example"; }

    AgentUser user;
    // Bound to the folder inside `user`, so it has to stay declared after it: members are
    // initialised in the order of declaration.
    const TempFolder& home = user.home();

    // `with_home` false leaves the program no place of its own.
    ProgramRun agent(const std::vector<std::string>& args, bool with_home = true,
                     const std::map<std::string, std::string>& extra = {}) {
        // `extra` reaches the program only when there is a home; the run without one takes no
        // additions.
        return with_home ? user.run(args, extra) : user.run_without_home(args);
    }

    std::string folder(const std::string& name) { return user.folder(name); }
    fs::path default_folder() { return home / "config" / "lumenrift-agent"; }
};

// One command line and its whole result. Both streams are compared in full, so an empty string
// means that nothing may be printed there.
struct Expected {
    std::vector<std::string> args;
    bool with_home;
    int status;
    std::string out;
    std::string err;
};

// The table pins which complaint comes first. Help and version need no home, but {"help", "me"}
// without one reports the missing home instead of the usage. Once --data names a folder, the
// missing home no longer matters and an unknown command gets the usage again. A bad account
// command answers differently: an error event on standard output after the hello line, with
// standard error left empty.
TEST_F(CommandLine, GrammarPicksStreamAndStatus) {
    const Expected cases[] = {
        {{"help"}, true, 0, usage, ""},
        {{"-h"}, true, 0, usage, ""},
        {{"--help"}, false, 0, usage, ""},
        {{"version"}, true, 0, hello_line, ""},
        {{"--version"}, false, 0, hello_line, ""},
        {{"help", "me"}, true, 1, "", usage},
        {{"help", "me"}, false, 1, "", no_home},
        {{"--data"}, true, 1, "", usage},
        {{"--data"}, false, 1, "", no_home},
        {{"--data", folder("a"), "--data", folder("b"), "run"}, true, 1, "", usage},
        {{"tunnel", "--data", folder("x"), "--server", "s", "--port", "1"}, true, 1, "", usage},
        {{"--data", folder("x"), "version"}, true, 1, "", usage},
        {{"--data", folder("x"), "frobnicate"}, false, 1, "", usage},
        {{"status", "extra"}, true, 1, "", usage},
        // --json belongs to diagnose alone.
        {{"status", "--json"}, true, 1, "", usage},
        {{"--json", "diagnose"}, true, 1, "", usage},
        {{"diagnose", "--json", "--json"}, true, 1, "", usage},
        {{"diagnose", "--verbose"}, true, 1, "", usage},
        {{"--data", folder("x"), "account"}, false, 1,
         hello_line + "{\"event\":\"error\",\"message\":\"account takes one of: status, sign-in, sign-out\"}\n", ""},
        {{"--data", folder("x"), "account", "status", "now"}, false, 1,
         hello_line + "{\"event\":\"error\",\"message\":\"account takes one of: status, sign-in, sign-out\"}\n", ""},
    };
    for (const auto& c : cases) {
        // All cases share the same assertions, so the joined arguments are what tells a reader
        // which one failed.
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        const auto run = agent(c.args, c.with_home);
        EXPECT_EQ(run.exit_status, c.status) << line;
        EXPECT_EQ(run.out, c.out) << line;
        EXPECT_EQ(run.err, c.err) << line;
    }
}

TEST_F(CommandLine, VersionCreatesNoFolder) {
    ASSERT_EQ(agent({"version"}).exit_status, 0);
    EXPECT_TRUE(home.names().empty());
}

TEST_F(CommandLine, DataFolderPlacement) {
    // Both placements of --data name the same folder, created with its parents.
    const std::string nested = folder("deep/er/data");
    // The first pass has to create the nested folder; the second finds it already there and must
    // accept it just the same.
    for (const auto& args : {std::vector<std::string>{"status", "--data", nested},
                             std::vector<std::string>{"--data", nested, "status"}}) {
        const auto run = agent(args);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, "Not linked.\n");
        EXPECT_TRUE(fs::is_directory(nested));
    }
    // Has to come before the run without --data below, which creates this very folder.
    EXPECT_FALSE(fs::exists(default_folder()));

    // With no --data the per-user folder is used.
    const auto run = agent({"status"});
    EXPECT_EQ(run.out, "Not linked.\n");
    EXPECT_TRUE(fs::is_directory(default_folder()));
}

TEST_F(CommandLine, NoArgumentsRunsInTheDefaultFolder) {
    // Service unreachable: only where `run` put its folder matters here.
    const std::map<std::string, std::string> offline{{"LUMENRIFT_SERVICE_URL", "http://127.0.0.1:1"}};
    // The exit status and output are left unchecked on purpose, since a run that cannot reach its
    // service is expected to fail.
    agent({}, true, offline);
    EXPECT_TRUE(fs::is_directory(default_folder()));
    agent({"--data", folder("only")}, true, offline);
    EXPECT_TRUE(fs::is_directory(folder("only")));
}

TEST_F(CommandLine, FolderThatCannotBeCreated) {
    // A plain file as the parent makes creating the folder fail with "Not a directory" whichever
    // account runs the tests; permission bits would not stop root.
    write_text(home / "file", "not a folder");
    const std::string bad = folder("file/data");

    const auto unattended = agent({"--data", bad, "status"});
    EXPECT_EQ(unattended.exit_status, 1);
    EXPECT_EQ(unattended.out, "");
    EXPECT_EQ(unattended.err, "Cannot use " + bad + ": Not a directory\n");

    // The same failure told to a host app: it moves from standard error to an event on standard
    // output, and the exit status stays 1.
    const auto host_app = agent({"--data", bad, "account", "status"});
    EXPECT_EQ(host_app.exit_status, 1);
    EXPECT_EQ(host_app.out, hello_line + "{\"event\":\"error\",\"message\":\"Cannot use " + bad + ": Not a directory\"}\n");
    EXPECT_EQ(host_app.err, "");

    // A file where the folder should be is not a folder either.
    const auto on_file = agent({"--data", folder("file"), "status"});
    EXPECT_EQ(on_file.exit_status, 1);
    EXPECT_EQ(read_text(home / "file"), "not a folder");
}

TEST_F(CommandLine, StatusAndUnlink) {
    const std::string data = folder("data");
    fs::create_directories(data);
    struct KeyCase {
        std::string content;
        std::string status_line;
    };
    // Only readable plain text counts as a key, and its final newline does no harm. Blank content,
    // an enc: prefix with nothing usable behind it and bytes that are not UTF-8 all read as not
    // linked. None of them is an error, so the status stays 0.
    const KeyCase keys[] = {
        {"clear-key-123\n", "Linked.\n"},
        {"  \n", "Not linked.\n"},
        {"enc:", "Not linked.\n"},
        {"enc:\x01garbage-that-is-no-blob", "Not linked.\n"},
        {std::string("\xff\xfe key"), "Not linked.\n"},
    };
    for (const auto& k : keys) {
        write_text(fs::path(data) / "agent-key", k.content);
        const auto run = agent({"--data", data, "status"});
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, k.status_line) << k.content;
    }

    write_text(fs::path(data) / "agent-key", "clear-key-123");
    const std::string forgotten = "Forgotten here. Also remove the agent on site.example.\n";
    // The first round deletes the key and the second finds none, yet both must give the same text
    // and status.
    for (int round = 0; round < 2; ++round) {  // also when there is no key
        const auto run = agent({"--data", data, "unlink"});
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, forgotten);
        EXPECT_FALSE(fs::exists(fs::path(data) / "agent-key"));
    }
    EXPECT_EQ(agent({"--data", data, "status"}).out, "Not linked.\n");
}

TEST_F(CommandLine, ArgumentsThatAreNotUnicode) {
    // In UTF-8 the byte c3 opens a two-byte character and needs a second byte from 80 to bf; 28 is
    // a plain parenthesis, so the pair is invalid.
    const std::string bad = "\xc3\x28";
    const auto unattended = agent({"--data", folder("d"), bad});
    EXPECT_EQ(unattended.exit_status, 1);
    EXPECT_EQ(unattended.out, "");
    EXPECT_NE(unattended.err, "");
    // The first newline is also the last character, so there is exactly one line. With empty
    // output both sides would be npos and compare equal, which is why the check above for some
    // output is needed.
    EXPECT_EQ(unattended.err.find('\n'), unattended.err.size() - 1) << "one line";

    const auto host_app = agent({"--data", folder(bad), "account", "status"});
    EXPECT_EQ(host_app.exit_status, 1);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The rest of the message is left open.
    EXPECT_EQ(host_app.out.rfind(hello_line + "{\"event\":\"error\",\"message\":", 0), 0u) << host_app.out;
    EXPECT_FALSE(fs::exists(folder(bad)));
}

TEST_F(CommandLine, MalformedDevOverrideStopsAtStart) {
    const std::pair<std::string, std::string> overrides[] = {
        {"LUMENRIFT_SERVICE_URL", "ftp://service.example"},
        {"LUMENRIFT_WEBSITE_HOST", "https://site.example/path"},
        {"LUMENRIFT_REGIONS", "{\"in\":{}}"},
        {"LUMENRIFT_CA_FILE", folder("missing.pem")},
        {"LUMENRIFT_OPEN_URL", ""},
    };
    for (const auto& [name, value] : overrides) {
        // With well-formed settings `help` exits with 0 and prints the usage, so a failure here
        // shows that the overrides are checked before the command is carried out.
        const auto run = agent({"help"}, true, {{name, value}});
        EXPECT_EQ(run.exit_status, 1) << name;
        EXPECT_EQ(run.out, "") << name;
        // The message must name the variable at fault. This also rules out empty output, which the
        // check for one line would let through.
        EXPECT_NE(run.err.find(name), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
}

}  // namespace
}  // namespace lumenrift::testing

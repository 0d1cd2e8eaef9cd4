// install / uninstall with a recording stand-in for systemctl first on PATH.

#include "e2e/agent_user.hpp"

#include <gtest/gtest.h>

namespace lumenrift::testing {
namespace {

namespace fs = std::filesystem;

// Runs the agent's install and uninstall commands and compares the systemctl calls they make, the
// user unit on disk, the exit status and the printed text. A shell script named systemctl, found
// first on PATH, appends its arguments to a log and exits with the status the test picked. A test
// calls stand_in before it starts the agent, because that call also changes the environment the
// agent gets. The paths are built from user, so user has to stay declared before them.
class StartTask : public ::testing::Test {
protected:
    AgentUser user;
    fs::path bin = user.home() / "bin";
    fs::path calls = user.home() / "calls.log";

    // The script logs its arguments before it exits, so a call that is made to fail still leaves
    // its line in the log.
    void stand_in(int exit_status) {
        fs::create_directories(bin);
        write_text(bin / "systemctl",
                   "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\nexit " + std::to_string(exit_status) + "\n");
        fs::permissions(bin / "systemctl", fs::perms::owner_all);
        user.environment["PATH"] = bin.string() + ":/usr/bin:/bin";
    }
    void linked(const std::string& data) {
        fs::create_directories(data);
        write_text(fs::path(data) / "agent-key", "clear-key");
    }
    fs::path unit() const { return user.home() / "config" / "systemd" / "user" / "lumenrift-agent.service"; }
};

TEST_F(StartTask, InstallWritesTheUnitAndStartsIt) {
    stand_in(0);
    const std::string data = "rel dir/100%$HOME\"x";  // as typed: relative, with characters systemd would expand
    fs::create_directories(user.home() / "work");
    linked((user.home() / "work" / data).string());
    // The agent path, the data folder and the work folder reach the shell as $0, $1 and $2 instead
    // of being written into the script, so the shell does not expand the %, $ and quote in the
    // folder's name.
    ProgramOptions options;
    options.environment = user.environment;
    // Started from the work folder, so that the relative folder is the linked one.
    const auto installed = run_program(
        "/bin/sh", {"-c", "cd \"$2\" && exec \"$0\" install --data \"$1\"", LUMENRIFT_AGENT_PATH, data,
                    (user.home() / "work").string()},
        options);
    EXPECT_EQ(installed.exit_status, 0) << installed.err;
    EXPECT_EQ(installed.out, "The agent now starts when you sign in, and has been started.\n");
    const std::string recorded = read_text(calls);
    EXPECT_TRUE(recorded.ends_with("--user daemon-reload\n--user enable lumenrift-agent.service\n"
                                   "--user start lumenrift-agent.service\n"))
        << recorded;
    const std::string text = read_text(unit());
    // In the unit, % and $ are doubled and the quote gets a backslash: 100%$HOME"x is expected as
    // 100%%$$HOME\"x.
    EXPECT_NE(text.find("ExecStart=\"" + std::string(LUMENRIFT_AGENT_PATH) +
                        "\" run --data \"rel dir/100%%$$HOME\\\"x\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[Install]\nWantedBy=default.target\n"), std::string::npos) << text;
}

TEST_F(StartTask, UninstallStopsDisablesAndRemoves) {
    stand_in(0);
    fs::create_directories(unit().parent_path());
    write_text(unit(), "[Unit]\n");
    const auto run = user.run({"uninstall", "--data", user.folder("data")});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "The agent no longer starts by itself.\n");
    EXPECT_EQ(read_text(calls), "--user stop lumenrift-agent.service\n--user disable lumenrift-agent.service\n"
                                "--user daemon-reload\n");
    EXPECT_FALSE(fs::exists(unit()));
    EXPECT_TRUE(fs::exists(user.folder("data"))) << "the data folder is untouched";
}

TEST_F(StartTask, RefusalsOfTheTaskProgram) {
    stand_in(3);
    linked(user.folder("data"));
    const auto install = user.run({"install", "--data", user.folder("data")});
    EXPECT_EQ(install.exit_status, 1);
    EXPECT_EQ(install.out, "");
    EXPECT_EQ(install.err, "\"systemctl\" failed\n");
    EXPECT_EQ(read_text(calls), "--user daemon-reload\n") << "the first refusal ends the command";

    // The script appends, so without this removal the log would still begin with the install's
    // daemon-reload line.
    fs::remove(calls);
    const auto uninstall = user.run({"uninstall", "--data", user.folder("data")});
    EXPECT_EQ(uninstall.exit_status, 1);
    EXPECT_EQ(uninstall.err, "\"systemctl\" failed\n");
    EXPECT_EQ(read_text(calls), "--user stop lumenrift-agent.service\n--user disable lumenrift-agent.service\n")
        << "a failed stop is ignored, a failed disable is not";

    // No task program at all: the system's error.
    user.environment["PATH"] = (user.home() / "empty").string();
    // The folder now on PATH is not created by this test, so the lookup finds neither the script
    // nor a real systemctl.
    const auto missing = user.run({"uninstall", "--data", user.folder("data")});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.err, "No such file or directory\n");
}

}  // namespace
}  // namespace lumenrift::testing

// launch-args as a launcher runs it before starting a server.

#include "bedrock/bedrock_endpoint.hpp"
#include "e2e/agent_user.hpp"
#include "e2e/event_lines.hpp"
#include "identity/device_token.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumenrift::testing {
namespace {

namespace fs = std::filesystem;

// Left open on purpose: neither the args array nor the object is closed. A test appends "]}" for a
// server without a stored endpoint, or a seventh argument and then "]}" for one with an endpoint.
// The Bedrock port 19132 stands in three of the six properties, so this text fits only runs given
// that port.
const std::string six_for_19132 =
    R"({"event":"launch_args","args":["-DgeyserTransport=nethernet","-DgeyserUdpAddress=0.0.0.0",)"
    R"("-DgeyserUdpPort=19132","-DgeyserSignalingPort=19132","-DgeyserWebrtcPort=19132",)"
    R"("-DgeyserSignalingMode=builtin")";

// The message goes in as it is, with no JSON escaping, so an expected message must hold no quote
// or backslash.
std::string error_line(const std::string& message) { return "{\"event\":\"error\",\"message\":\"" + message + "\"}\n"; }

class LaunchArgs : public ::testing::Test {
protected:
    AgentUser user;
    // Initialised from user, so it has to stay declared after it.
    const std::string data = user.folder("data");

    // Puts the data folder and the command ahead of the options, so each test lists only what
    // follows launch-args.
    ProgramRun launch_args(std::vector<std::string> options) {
        options.insert(options.begin(), {"--data", data, "launch-args"});
        return user.run(options);
    }

    // Stores an endpoint the way a running tunnel does: under the token the
    // agent keeps in that folder, read with the agent user's secret key.
    void save_endpoint(const fs::path& folder, const std::string& server, const std::string& host,
                       std::uint16_t port) {
        // The three variables must point at the agent user's folders before the token is loaded,
        // because the load runs in the test process, not in the agent.
        ScopedEnv env;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) env.set(name, user.environment.at(name));
        const std::string token = identity::load_device_token(folder);
        // An empty optional means the endpoint was saved. A failed ASSERT here leaves only this
        // helper; the calling test goes on.
        ASSERT_EQ(bedrock::save_bedrock_endpoint(folder, server, token, host, port), std::nullopt);
    }
};

TEST_F(LaunchArgs, SixPropertiesUntilAnEndpointIsKnown) {
    const auto run = launch_args({"--server", "s", "--port", "25565", "--bedrock-port", "19132"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, hello_line + six_for_19132 + "]}\n");
    EXPECT_EQ(run.err, "");
    // The server's own folder now holds its token, and nothing else is made.
    const fs::path folder = fs::path(data) / "shared" / "s";
    // With --server s and no --primary, the folder in use is shared/s under the data folder, so
    // the data folder itself must get no token.
    EXPECT_TRUE(fs::exists(folder / "device-token.json"));
    EXPECT_FALSE(fs::exists(folder / "bedrock-endpoints.json"));
    EXPECT_FALSE(fs::exists(fs::path(data) / "device-token.json"));
}

TEST_F(LaunchArgs, TheStoredEndpointIsAdvertised) {
    const fs::path folder = fs::path(data) / "shared" / "s";
    // This run makes shared/s and its token, so the endpoint saved next goes under a token the
    // agent already keeps there.
    ASSERT_EQ(launch_args({"--server", "s", "--port", "25565", "--bedrock-port", "19132"}).exit_status, 0);
    save_endpoint(folder, "s", "in.play.example", 40001);

    const auto run = launch_args({"--server", "s", "--port", "25565", "--bedrock-port", "19132"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, hello_line + six_for_19132 + R"(,"-DgeyserAdvertiseAddresses=in.play.example:40001"]})" + "\n");

    // Another server, and the primary server in the data folder itself, have
    // no endpoint yet.
    const std::string six = hello_line + six_for_19132 + "]}\n";
    EXPECT_EQ(launch_args({"--server", "t", "--port", "25565", "--bedrock-port", "19132"}).out, six);
    // The same name with --primary looks in the data folder itself, so the endpoint saved in
    // shared/s must not show up.
    EXPECT_EQ(launch_args({"--server", "s", "--port", "25565", "--bedrock-port", "19132", "--primary"}).out, six);

    // A different host and port from the first endpoint show which folder was read: 40001 belongs
    // to shared/s, 40002 to the data folder.
    save_endpoint(data, "s", "eu.play.example", 40002);
    // The order of options does not matter, "+19132" is read as 19132, and --port 1 gives the same
    // six properties as --port 25565 did.
    EXPECT_EQ(launch_args({"--primary", "--server", "s", "--port", "1", "--bedrock-port", "+19132"}).out,
              hello_line + six_for_19132 + R"(,"-DgeyserAdvertiseAddresses=eu.play.example:40002"]})" + "\n");
}

TEST_F(LaunchArgs, AStoredHostThatIsNoAddress) {
    const fs::path folder = fs::path(data) / "shared" / "s";
    ASSERT_EQ(launch_args({"--server", "s", "--port", "25565", "--bedrock-port", "19132"}).exit_status, 0);
    // Saving accepts this host, so it is launch-args that has to reject it when it reads the
    // endpoint back.
    save_endpoint(folder, "s", "999.1.1.1", 40001);

    const auto run = launch_args({"--server", "s", "--port", "25565", "--bedrock-port", "19132"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, hello_line + error_line("Invalid Bedrock public host."));
}

TEST_F(LaunchArgs, Failures) {
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    // The first four rows end in the same message for different reasons. A plain --port is not
    // taken as the Bedrock port, even with --bedrock-server or --protocol udp, and in the third
    // row --bedrock-server makes a given --bedrock-port not count.
    const Case cases[] = {
        {{"--server", "s", "--port", "25565"}, "--bedrock-port <number> is needed"},
        {{"--server", "s", "--port", "19132", "--bedrock-server"}, "--bedrock-port <number> is needed"},
        {{"--server", "s", "--port", "19132", "--bedrock-server", "--bedrock-port", "19132"},
         "--bedrock-port <number> is needed"},
        {{"--server", "s", "--port", "1", "--protocol", "udp"}, "--bedrock-port <number> is needed"},
        {{"--server", "s", "--bedrock-port", "19132"}, "--port <number> is needed"},
        {{"--server", "s", "--port", "25565", "--bedrock-port", "0"}, "0 is not a port"},
        {{"--server", "s", "--port", "25565", "--bedrock-port", "19132", "--frobnicate"},
         "unknown option --frobnicate"},
    };
    for (const auto& c : cases) {
        const auto run = launch_args(c.options);
        EXPECT_EQ(run.exit_status, 1) << c.message;
        // The hello line comes first even when the options are wrong, and the error event is the
        // only line after it.
        EXPECT_EQ(run.out, hello_line + error_line(c.message));
        EXPECT_EQ(run.err, "");
    }
    // All cases share one data folder, so this single check after the loop covers each of them.
    EXPECT_FALSE(fs::exists(fs::path(data) / "shared")) << "no server folder for options that failed";
}

TEST_F(LaunchArgs, AServerFolderThatCannotBeMade) {
    fs::create_directories(data);
    // A regular file takes the place of the folder that should hold the server folders, so making
    // shared/s fails with the system's "Not a directory".
    write_text(fs::path(data) / "shared", "not a folder");
    const auto run = launch_args({"--server", "s", "--port", "25565", "--bedrock-port", "19132"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, hello_line + error_line("Cannot use " + data + "/shared/s: Not a directory"));
}

}  // namespace
}  // namespace lumenrift::testing

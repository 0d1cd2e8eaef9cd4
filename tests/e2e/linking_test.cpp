// Linking the built agent against the devstack and against scripted answers.

#include "e2e/agent_user.hpp"
#include "json/read.hpp"
#include "support/devstack_process.hpp"
#include "support/http_client.hpp"
#include "support/scripted_http_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <regex>
#include <thread>

#include <unistd.h>

namespace lumenrift::testing {
namespace {

namespace fs = std::filesystem;

// Decides the one pending link through the admin interface once it appears.
std::future<bool> decide_link(const DevstackProcess& devstack, const std::string& decision) {
    // The separate thread lets the caller go on to start the agent, which cannot finish linking
    // until the decision is made. Port and decision are captured by value, so the thread never
    // touches the devstack object. The future must be kept by the caller, since the destructor of
    // one from std::launch::async waits for the thread.
    return std::async(std::launch::async, [port = devstack.service_port(), decision] {
        // 200 tries with 50 ms between them give the agent about ten seconds, plus the time the
        // requests take, to ask for its link.
        for (int i = 0; i < 200; ++i) {
            auto links = http_request(port, get("/dev/links"));
            // A failed request or an unreadable body counts as "no link yet" and is tried again.
            const auto body = links ? links->json() : std::nullopt;
            if (body) {
                if (const auto* list = json::array_member(*body, "links"); list && !list->empty()) {
                    const auto code = json::string_member(list->front().as_object(), "code");
                    // The first link listed is the one decided, and the thread then ends whatever
                    // the answer, so a refused decision shows up as false and is not repeated.
                    auto decided = http_request(port, post("/dev/links/" + decision, {{"code", std::string(*code)}}));
                    return decided && decided->status == 200;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    });
}

// Runs `args` until the runner has started, then stops it with Ctrl+C.
ProgramRun run_until_running(const AgentUser& user, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& environment) {
    auto agent = user.start(args, environment);
    // The result is kept, not asserted here, so that the agent is still stopped and its output
    // collected when it never got as far as running.
    const bool running = agent->wait_for_output("Press Ctrl+C to stop.\n");
    agent->signal(SIGINT);
    ProgramRun run;
    // -1 stands for an agent that gave no exit status, so a comparison with 0 or 1 fails instead
    // of passing by accident.
    run.exit_status = agent->wait().value_or(-1);
    run.out = agent->out();
    run.err = agent->err();
    EXPECT_TRUE(running) << run.out << run.err;
    return run;
}

// Group 1 is the code inside the address and group 2 the code in the sentence, so a caller can
// compare them. The port is left open because it differs from run to run.
const std::regex link_text(
    "To link this computer, open:\n\n    http://127\\.0\\.0\\.1:\\d+/link\\?code=([A-Z0-9-]+)\n\n"
    "and check the code is ([A-Z0-9-]+)\\. Waiting\\.\\.\\.\n");

TEST(Linking, AutoApprovedRunLinksAndStoresTheKeyProtected) {
    DevstackProcess devstack(LUMENRIFT_DEVSTACK_PATH, {"--auto-approve"});
    AgentUser user;
    const std::string data = user.folder("data");
    const auto environment = devstack.agent_environment();
    const auto run = run_until_running(user, {"run", "--data", data}, environment);

    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.out, match, link_text)) << run.out;
    EXPECT_EQ(match[1], match[2]) << "the page and the text show the same code";
    // Checking the end of the output fixes the order of the last lines and also shows that nothing
    // more is printed after Ctrl+C.
    EXPECT_TRUE(run.out.ends_with(". Waiting...\nLinked.\nAgent running. Create tunnels on https://" +
                                  environment.at("LUMENRIFT_WEBSITE_HOST") + ". Press Ctrl+C to stop.\n"))
        << run.out;
    EXPECT_EQ(run.exit_status, 0);

    auto agents = http_request(devstack.service_port(), get("/dev/agents"));
    ASSERT_TRUE(agents);
    const auto body = agents->json();
    ASSERT_TRUE(body) << agents->body;
    const auto* list = json::array_member(*body, "agents");
    // The devstack was started for this test alone, so its single agent must be the one just
    // linked, and its key is the one to look for on disk.
    ASSERT_TRUE(list && list->size() == 1);
    const std::string key(*json::string_member(list->front().as_object(), "key"));
    const std::string stored = read_text(fs::path(data) / "agent-key");
    EXPECT_TRUE(stored.starts_with("enc:"));
    EXPECT_EQ(stored.find(key), std::string::npos) << "the key is not stored in the clear";
    // The devstack's environment is not passed here, only the data folder that the first run
    // filled.
    EXPECT_EQ(user.run({"status", "--data", data}).out, "Linked.\n");
}

TEST(Linking, OverTlsTheDevelopmentAuthorityMustBeTrusted) {
    TempFolder certificates;
    DevstackProcess devstack(LUMENRIFT_DEVSTACK_PATH, {"--tls", certificates.path().string(), "--auto-approve"});
    AgentUser user;
    auto environment = devstack.agent_environment();
    // Without this check a devstack answering over plain HTTP would make the rest of the test say
    // nothing about certificates.
    ASSERT_TRUE(environment["LUMENRIFT_SERVICE_URL"].starts_with("https://"));

    const auto untrusted = user.run({"--data", user.folder("a")}, environment);
    EXPECT_EQ(untrusted.exit_status, 1);
    // Only the start of the message is compared. The reason that follows "failed: " is left open
    // and printed on a mismatch.
    EXPECT_TRUE(untrusted.err.starts_with("Request to " + environment["LUMENRIFT_SERVICE_URL"] +
                                          "/api/agent/claim/start failed: "))
        << untrusted.err;

    // The authority's certificate is read from the folder given to --tls. The rest of the
    // environment stays the same, and folder "b" keeps this run apart from what the refused one
    // may have left in "a".
    environment["LUMENRIFT_CA_FILE"] = (certificates / "ca.pem").string();
    const auto trusted = run_until_running(user, {"--data", user.folder("b")}, environment);
    EXPECT_NE(trusted.out.find("Linked.\n"), std::string::npos) << trusted.out << trusted.err;
}

TEST(Linking, ApprovalAndDenialOnTheWebsite) {
    struct Case {
        std::string decision;
        int status;
        std::string err;
        bool linked;
    };
    const Case cases[] = {
        {"approve", 0, "", true},  // linked and running, until Ctrl+C
        {"deny", 1, "The request was refused on the website.\n", false},
    };
    for (const auto& c : cases) {
        DevstackProcess devstack(LUMENRIFT_DEVSTACK_PATH);
        AgentUser user;
        const std::string data = user.folder("data");
        // This has to start before the agent: both ways of running it below return only after the
        // link has been decided, so a later call would come too late.
        auto decided = decide_link(devstack, c.decision);
        // An approved agent keeps running and needs Ctrl+C to end, while a denied one exits by
        // itself and would never print the line that run_until_running waits for.
        const auto run = c.linked ? run_until_running(user, {"--data", data}, devstack.agent_environment())
                                  : user.run({"--data", data}, devstack.agent_environment());
        EXPECT_TRUE(decided.get()) << c.decision;
        EXPECT_EQ(run.exit_status, c.status) << c.decision;
        EXPECT_EQ(run.out.find("Linked.\n") != std::string::npos, c.linked) << run.out;
        if (!c.err.empty()) {
            EXPECT_EQ(run.err, c.err);
        }
        // The key file must exist exactly when the link was approved, so a denial may not leave
        // one behind.
        EXPECT_EQ(fs::exists(fs::path(data) / "agent-key"), c.linked);
    }
}

TEST(Linking, ServiceAnswersThatEndTheDialogue) {
    struct Case {
        std::string reply;
        std::string err;
    };
    // The object is left open after a comma so that each case can close it with its own members.
    // The server repeats one reply for the first request and for the polls, so a case holds the
    // code as well as the status and key.
    const std::string start = R"({"code":"C0DE","secret":"s3cret","url":"http://127.0.0.1:1/link",)";
    // In the last case the control characters are dropped, which leaves "[2J" and 100,000 times
    // "x". Of those 100,003 characters 500 are shown: the 3 of "[2J" and 497 of "x", followed by
    // the newline.
    const Case cases[] = {
        {ScriptedHttpServer::reply_with(500, R"({"error":"Maintenance"})"), "Maintenance\n"},
        {ScriptedHttpServer::reply_with(500, "<html>down</html>"), "The service answered 500.\n"},
        {ScriptedHttpServer::reply_with(401, ""), "This agent is not linked.\n"},
        {ScriptedHttpServer::reply_with(200, R"({"code":"","secret":"s"})"), "The service did not give a linking code.\n"},
        {ScriptedHttpServer::reply_with(200, start + R"("expiresIn":0})"), "The code expired. Run the agent again.\n"},
        // Every poll gets the same answer: no status means still waiting, until the second runs out.
        {ScriptedHttpServer::reply_with(200, start + R"("expiresIn":1})"), "The code expired. Run the agent again.\n"},
        {ScriptedHttpServer::reply_with(200, start + R"("expiresIn":600,"status":"approved","key":""})"),
         "The service did not give a key.\n"},
        {ScriptedHttpServer::reply_with(200, start + R"("expiresIn":600,"status":"expired"})"),
         "The code expired. Run the agent again.\n"},
        // A service's text is shown as text, on one line of bounded length.
        {ScriptedHttpServer::reply_with(500, R"({"error":"\u001b[2J)" + std::string(100'000, 'x') + R"(\u0000\n"})"),
         "[2J" + std::string(497, 'x') + "\n"},
    };
    for (const auto& c : cases) {
        ScriptedHttpServer server(c.reply);
        AgentUser user;
        const auto run = user.run({"--data", user.folder("data")}, {{"LUMENRIFT_SERVICE_URL", server.base_url()}});
        EXPECT_EQ(run.exit_status, 1) << c.reply;
        EXPECT_EQ(run.err, c.err) << c.reply;
        EXPECT_FALSE(fs::exists(fs::path(user.folder("data")) / "agent-key"));
    }
}

TEST(Linking, OnlyWebAddressesAreOpenedButAllAreShown) {
    // With "expiresIn" at 0 the code has expired at once, so the run ends by itself after showing
    // the address and needs neither an approval nor a signal.
    const std::string reply = ScriptedHttpServer::reply_with(
        200, R"({"code":"C","secret":"s","url":"file:///etc/passwd","expiresIn":0})");
    ScriptedHttpServer server(reply);
    AgentUser user;
    const auto opener = user.home() / "opener";
    // The script notes its first argument in a log named after its own path, so the log exists
    // only if the agent has called it.
    write_text(opener, "#!/bin/sh\necho \"$1\" >> \"$0.log\"\n");
    // The execute permission is what gives the check below its meaning: an opener that could not
    // be started would leave no log either.
    fs::permissions(opener, fs::perms::owner_all);
    const auto run = user.run({"--data", user.folder("data")},
                              {{"LUMENRIFT_SERVICE_URL", server.base_url()}, {"LUMENRIFT_OPEN_URL", opener.string()}});
    EXPECT_NE(run.out.find("    file:///etc/passwd\n"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(opener.string() + ".log"));
}

// Runs the agent with `args` where it may read but not write `folder`: as
// another user when the tests run as root, whom no permission stops.
ProgramRun run_without_write_access(const AgentUser& user, const fs::path& folder, const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& extra) {
    fs::create_directories(folder);
    ProgramOptions options;
    options.environment = user.environment;
    // Assigning by name lets an extra value replace one the user's environment already has.
    for (const auto& [name, value] : extra) options.environment[name] = value;
    if (::geteuid() != 0) {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        auto run = run_program(LUMENRIFT_AGENT_PATH, args, options);
        // Write access is given back so that the folder can be used by a next case and removed at
        // the end.
        fs::permissions(folder, fs::perms::owner_all);
        return run;
    }
    // Others may read and enter but not write, which is mode 0755. The home folder needs it too,
    // because user 65534 has to pass through it to reach `folder`.
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(user.home().path(), readable);
    fs::permissions(folder, readable);
    // setpriv reads its own options first, then the program and that program's arguments, so
    // `args` must come after the agent's path. Clearing the supplementary groups keeps root's
    // groups from granting access.
    std::vector<std::string> as_nobody{"--reuid=65534", "--regid=65534", "--clear-groups", LUMENRIFT_AGENT_PATH};
    as_nobody.insert(as_nobody.end(), args.begin(), args.end());
    return run_program("/usr/bin/setpriv", as_nobody, options);
}

// Neither a link nor a sign-in is begun for a data folder that could not keep it.
TEST(Linking, ADataFolderThatCannotBeWrittenIsRefusedBeforeAnythingIsAsked) {
    // Any request would be answered with "asked" and also be recorded, so contact with the service
    // shows up both in the output and in the list checked at the end.
    ScriptedHttpServer service(ScriptedHttpServer::reply_with(500, R"({"error":"asked"})"));
    AgentUser user;
    const auto data = fs::path(user.folder("data"));
    const std::string refusal = "Cannot use " + data.string() + ": Permission denied";
    // The same refusal is a plain line on standard error for `run`, but an error event on standard
    // output, after the hello line, for `tunnel`.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {"run", {"--data", data.string()}, "", refusal + "\n"},
        {"tunnel", {"--data", data.string(), "tunnel", "--server", "s", "--port", "25565"},
         R"({"event":"hello","protocol":1,"version":"2.0.0"})" "\n" R"({"event":"error","message":")" + refusal +
             "\"}\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = run_without_write_access(user, data, c.args, {{"LUMENRIFT_SERVICE_URL", service.base_url()}});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(fs::is_empty(data));
}

TEST(Linking, TheLinkAddressAndCodeAreShownAsText) {
    const std::string reply = ScriptedHttpServer::reply_with(
        200, R"({"code":"C0\rDE\u001b[2J","secret":"s","url":"http://127.0.0.1:1/link\n[T1] Online at x","expiresIn":0})");
    ScriptedHttpServer server(reply);
    AgentUser user;
    const auto run = user.run({"--data", user.folder("data")}, {{"LUMENRIFT_SERVICE_URL", server.base_url()}});
    EXPECT_EQ(run.out,
              "To link this computer, open:\n\n    http://127.0.0.1:1/link[T1] Online at x\n\n"
              "and check the code is C0DE[2J. Waiting...\n");
}

}  // namespace
}  // namespace lumenrift::testing

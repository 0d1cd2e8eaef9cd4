// `tunnel` as a launcher drives it against the devstack: signing in on the
// way, sharing a server players reach, address names pinned to their region,
// the membership recheck, a relay that refuses, and the orderly stop.

#include "e2e/agent_user.hpp"
#include "e2e/event_lines.hpp"
#include "json/layout.hpp"
#include "json/read.hpp"
#include "support/devstack_process.hpp"
#include "support/http_client.hpp"
#include "support/local_servers.hpp"
#include "support/loopback_peers.hpp"

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace lumenrift::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the agent's `tunnel` command as a child process against a local devstack and judges it by
// its JSON event lines, its exit code and the files it leaves behind. A test starts the agent
// through the fixture, answers the sign-in, waits for an online event, then writes command lines
// to the agent's input and waits for it to exit. The session is kept in the data folder, so a run
// on a fresh folder needs the sign-in pasted before it can go online, while later runs on that
// folder go straight there. An orderly stop ends with the line below and exit code 0; a refused
// sign-in or an unusable server folder ends with an error line and exit code 1.
constexpr std::string_view stopped_line = R"({"event":"status","state":"stopped"})";

// The public port in an online event's "127.0.0.1:<port>" address.
std::uint16_t public_port_of(const boost::json::object& online) {
    // A missing address becomes an empty string and fails the prefix check, so 0 means "no plain
    // address". A claimed name such as castle.play.localhost gives 0 too, which the tests use to
    // tell the two apart.
    const std::string address(json::string_member(online, "address").value_or(""));
    if (!address.starts_with("127.0.0.1:")) return 0;
    return static_cast<std::uint16_t>(std::stoi(address.substr(10)));
}

// GoogleTest builds a new fixture for each test, so sessions, claimed names and region settings do
// not carry over from one test to the next. Agents started within one test share the devstack and,
// through data(), the data folder.
class TunnelCommand : public ::testing::Test {
protected:
    TunnelCommand() : devstack_(LUMENRIFT_DEVSTACK_PATH, {"--auto-approve"}) {
        // A map's merge adds the keys that are not there yet and leaves existing ones alone,
        // whereas the assignment below replaces whatever value came with them.
        user_.environment.merge(devstack_.agent_environment());
        user_.environment["LUMENRIFT_OPEN_URL"] = "/bin/true";  // the browser is elsewhere: the address is pasted
    }

    std::string data() const { return user_.folder("data"); }
    // Has to match the agent's own layout, because the tests both read what the agent wrote here
    // and plant files for it to find.
    fs::path server_folder(const std::string& server) const { return fs::path(data()) / "shared" / server; }

    // The input is piped so that a test can paste the sign-in address and send commands. Closing
    // it counts as a stop, so the returned process has to be kept for as long as sharing should go
    // on.
    std::unique_ptr<ChildProcess> tunnel(const std::vector<std::string>& options,
                                         const std::map<std::string, std::string>& extra = {}) const {
        // The data folder goes before the command name and the command's own options after it.
        std::vector<std::string> args{"--data", data(), "tunnel"};
        args.insert(args.end(), options.begin(), options.end());
        return user_.start(args, extra, ChildProcess::Input::piped);
    }

    // Answers the sign-in the agent started as the user would: the service's
    // page sends the browser back to the agent's loopback address, which the
    // user pastes.
    bool paste_sign_in(ChildProcess& agent) const {
        // The text waited for ends where the URL's value begins, because the URL differs from run
        // to run. The value itself is then read from the parsed event.
        if (!agent.wait_for_output(R"({"event":"sign_in","url":")")) return false;
        const auto sign_in = events_of(agent.out(), "sign_in");
        if (sign_in.empty()) return false;
        const std::string url(json::string_member(sign_in.front(), "url").value_or(""));
        const std::string service = devstack_.agent_environment().at("LUMENRIFT_SERVICE_URL");
        if (!url.starts_with(service)) return false;
        const auto reply = http_request(devstack_.service_port(), get(url.substr(service.size())));
        // The redirect is not followed: its target is the agent's loopback address, and that is
        // the text to paste. The newline is needed because the agent takes its input line by line.
        if (!reply || reply->status != 302) return false;
        return agent.write_input(reply->header("location") + "\n");
    }

    // Waits for the `count`-th online event and returns it.
    static std::optional<boost::json::object> wait_for_online(ChildProcess& agent, std::size_t count = 1) {
        // Polls the whole output so far until enough online events are in it. `count` starts at 1,
        // so a count of 2 returns element 1; after 20 seconds the caller gets nothing and can
        // print the agent's output.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto online = events_of(agent.out(), "online");
            if (online.size() >= count) return online[count - 1];
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    // Changes the devstack's state through one of its /dev routes. The result has to be checked,
    // or a test could go on with a change that never took effect.
    bool admin(const std::string& route, const boost::json::object& body) const {
        const auto reply = http_request(devstack_.service_port(), post(route, body));
        return reply && reply->status == 200;
    }

    // Gives the last session in the service's list, or an empty string if the request fails or the
    // list is empty. With a single sign-in in the test, that is the agent's own session.
    std::string session() const {
        const auto reply = http_request(devstack_.service_port(), get("/dev/sessions"));
        const auto body = reply ? reply->json() : std::nullopt;
        const auto* list = body ? json::array_member(*body, "sessions") : nullptr;
        if (!list || list->empty()) return {};
        return std::string(json::string_member(list->back().as_object(), "session").value_or(""));
    }

    // A relay URL of the devstack's region `code`.
    std::string relay_of(const std::string& code) const {
        // Each step passes a null on, so an unknown region gives an empty string instead of a
        // crash. The first URL is taken, and the tests expect the agent to name that same one in
        // its "Connecting to" line.
        const auto* regions = json::object_member(devstack_.addresses(), "regions");
        const auto* row = regions ? json::object_member(*regions, code) : nullptr;
        const auto* urls = row ? json::array_member(*row, "relay_urls") : nullptr;
        return urls && !urls->empty() ? std::string(urls->front().as_string()) : std::string();
    }

    // Members are destroyed in reverse order, so the user goes before the devstack. The
    // constructor also needs the devstack first, to copy its environment into the user's.
    DevstackProcess devstack_;
    AgentUser user_;
};

// One agent goes through the whole life of a shared server. The steps build on each other: the
// ports learned from the first online event are compared again after the claim and after the
// release, and the last check counts the online events of all the steps.
TEST_F(TunnelCommand, SharesAServerFromSignInToStop) {
    TcpEchoServer game;
    // The same command is run before and after the server is online, so any difference in its
    // answer comes from what the tunnel saved in between.
    const std::vector<std::string> launch_args{"--data", data(), "launch-args", "--server", "s", "--port",
                                               std::to_string(game.port()), "--bedrock-port", "19132"};
    // The JSON is left open on purpose: one check closes it with "]}" after six arguments, the
    // later one first appends a seventh.
    const std::string six_args =
        R"({"event":"launch_args","args":["-DgeyserTransport=nethernet","-DgeyserUdpAddress=0.0.0.0",)"
        R"("-DgeyserUdpPort=19132","-DgeyserSignalingPort=19132","-DgeyserWebrtcPort=19132",)"
        R"("-DgeyserSignalingMode=builtin")";
    EXPECT_EQ(lines_of(user_.run(launch_args).out).back(), six_args + "]}") << "no public address known yet";

    auto agent = tunnel({"--server", "s", "--port", std::to_string(game.port()), "--bedrock-port", "19132",
                         "--region", "eu"});
    ASSERT_TRUE(paste_sign_in(*agent)) << agent->out() << agent->err();
    const auto online = wait_for_online(*agent);
    ASSERT_TRUE(online) << agent->out() << agent->err();

    auto lines = lines_of(agent->out());
    // The third line, lines[2], is the sign_in event. It is not compared because its URL changes
    // from run to run.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], R"({"event":"hello","protocol":1,"version":"2.0.0"})");
    EXPECT_EQ(lines[1], R"({"event":"status","state":"signing_in"})");
    EXPECT_EQ(lines[3], R"({"event":"status","state":"connecting"})");
    EXPECT_EQ(lines[4], R"({"event":"log","message":"Connecting to )" + relay_of("eu") + R"(…"})");

    // Players reach the server on the public port; Bedrock players on the
    // play host, which is remembered for the Geyser arguments.
    const auto port = public_port_of(*online);
    ASSERT_NE(port, 0) << json::to_compact(*online);
    const auto* bedrock = json::object_member(*online, "bedrock");
    ASSERT_NE(bedrock, nullptr) << json::to_compact(*online);
    EXPECT_EQ(json::string_member(*bedrock, "host"), "127.0.0.1");
    // A missing or unusable port becomes 0, which the next check rejects.
    const auto bedrock_port = json::uint_member(*bedrock, "port").value_or(0);
    EXPECT_NE(bedrock_port, 0u);
    // The four bytes go in at the public port, through the tunnel to the local echo server and
    // back, so a match proves both directions.
    TcpPeer player;
    ASSERT_TRUE(player.connect(port));
    ASSERT_TRUE(player.send("ping"));
    const auto echoed = player.read_exactly(4);
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(*echoed, "ping");
    player.close();
    // This file has a space after the colon, unlike the compact event lines, so the text searched
    // for needs it too.
    const auto endpoints = read_text(server_folder("s") / "bedrock-endpoints.json");
    EXPECT_NE(endpoints.find("\"publicPort\": " + std::to_string(bedrock_port)), std::string::npos) << endpoints;
    EXPECT_EQ(lines_of(user_.run(launch_args).out).back(),
              six_args + R"(,"-DgeyserAdvertiseAddresses=127.0.0.1:)" + std::to_string(bedrock_port) + "\"]}")
        << "the Geyser arguments now name the public Bedrock address";

    // A name, shown in place of the plain address and kept with its region.
    ASSERT_TRUE(agent->write_input("claim Castle\n"));
    // The claim was typed as "Castle" and comes back in lower case. All three lines are one search
    // string, so they must follow each other directly, and the new online event must carry the
    // same Bedrock port as before.
    ASSERT_TRUE(agent->wait_for_output(R"({"event":"name","name":"castle","address":"castle.play.localhost"})"
                                       "\n"
                                       R"({"event":"log","message":"Your address is castle.play.localhost"})"
                                       "\n"
                                       R"({"event":"online","address":"castle.play.localhost","bedrock":{"host":"127.0.0.1","port":)" +
                                       std::to_string(bedrock_port) + "}}\n"))
        << agent->out();
    // The region is saved with the name because the name is held by that region's relay; here it
    // is the "eu" this run was started with.
    EXPECT_EQ(read_text(server_folder("s") / "custom-address.json"),
              R"({"name":"castle","address":"castle.play.localhost","region":"eu"})");

    // Refused lines are answered and change nothing.
    ASSERT_TRUE(agent->write_input("claim a_b\nhello\n\n"));
    // The first error answers "claim a_b", whose underscore is not allowed. The second answers
    // "hello", which is taken for a pasted sign-in address although none is awaited. No answer is
    // looked for to the empty line.
    ASSERT_TRUE(agent->wait_for_output(R"({"event":"error","message":"An address name uses letters, digits and -."})"
                                       "\n"
                                       R"({"event":"error","message":"No sign-in is waiting."})"
                                       "\n"))
        << agent->out();

    ASSERT_TRUE(agent->write_input("release\n"));
    // The plain address returns with the port from the first online event, so claiming and
    // releasing a name must not move the server to another public port.
    ASSERT_TRUE(agent->wait_for_output(R"({"event":"log","message":"Your address was removed."})"
                                       "\n"
                                       R"({"event":"online","address":"127.0.0.1:)" +
                                       std::to_string(port) + "\""))
        << agent->out();
    // Releasing leaves the file in place with empty fields, so a reader has to treat an empty name
    // as no name.
    EXPECT_EQ(read_text(server_folder("s") / "custom-address.json"), R"({"name":"","address":"","region":""})");

    ASSERT_TRUE(agent->write_input("stop\n"));
    EXPECT_EQ(agent->wait(), 0);
    lines = lines_of(agent->out());
    EXPECT_EQ(lines.back(), stopped_line) << agent->out();
    // The three are the first address, the claimed name and the plain address after the release.
    // The refused lines must not add a fourth.
    EXPECT_EQ(events_of(agent->out(), "online").size(), 3u) << "no online line repeats: " << agent->out();
}

// Three runs share one data folder: the first leaves a session behind, the second follows the
// saved name to its region, and the third is forced to a different one.
TEST_F(TunnelCommand, ASavedNamePinsTheServerToItsRegion) {
    TcpEchoServer game;
    // Sign in once; the session stays for the runs below. The end of input stops.
    {
        auto first = tunnel({"--server", "s", "--port", std::to_string(game.port())});
        ASSERT_TRUE(paste_sign_in(*first));
        ASSERT_TRUE(wait_for_online(*first)) << first->out() << first->err();
        // The end of input must stop the agent just as "stop" does, with the same last line and
        // exit code.
        first->close_input();
        EXPECT_EQ(first->wait(), 0);
        EXPECT_EQ(lines_of(first->out()).back(), stopped_line);
    }
    fs::create_directories(server_folder("s"));
    // Planted by hand in the form the agent saves after a claim, but for region "la", so that
    // neither later run has to make the claim itself.
    write_text(server_folder("s") / "custom-address.json",
               R"({"name":"castle","address":"castle.play.localhost","region":"la"})");

    // Asked for "auto", the server goes to the relay that holds its name.
    {
        auto pinned = tunnel({"--server", "s", "--port", std::to_string(game.port()), "--region", "auto"});
        const auto online = wait_for_online(*pinned);
        ASSERT_TRUE(online) << pinned->out() << pinned->err();
        EXPECT_EQ(json::string_member(*online, "address"), "castle.play.localhost");
        // The address alone would not show which relay was used, so the log line is checked for
        // the "la" relay's URL.
        EXPECT_NE(pinned->out().find(R"({"event":"log","message":"Connecting to )" + relay_of("la") + "…\"}"),
                  std::string::npos)
            << pinned->out();
        ASSERT_TRUE(pinned->write_input("stop\n"));
        EXPECT_EQ(pinned->wait(), 0);
    }

    // Forced elsewhere, it shows the plain address and may neither claim nor release.
    auto forced = tunnel({"--server", "s", "--port", std::to_string(game.port()), "--region", "eu"});
    const auto online = wait_for_online(*forced);
    ASSERT_TRUE(online) << forced->out() << forced->err();
    // A claimed name would give 0 here, so any other value shows that the plain address was
    // announced.
    EXPECT_NE(public_port_of(*online), 0) << json::to_compact(*online);
    // All three lines go in one write and are handled in order, so both refusals are in the output
    // before the stop takes effect.
    ASSERT_TRUE(forced->write_input("claim fort\nrelease\nstop\n"));
    EXPECT_EQ(forced->wait(), 0);
    const auto errors = events_of(forced->out(), "error");
    ASSERT_EQ(errors.size(), 2u) << forced->out();
    EXPECT_EQ(json::string_member(errors[0], "message"),
              "You already have castle.play.localhost on another region's relay.");
    EXPECT_EQ(json::string_member(errors[1], "message"), "Your address lives on another region.");
    // Refusing must leave the saved name exactly as planted, or the next run on "auto" would lose
    // its region.
    EXPECT_EQ(read_text(server_folder("s") / "custom-address.json"),
              R"({"name":"castle","address":"castle.play.localhost","region":"la"})");
}

TEST_F(TunnelCommand, LosingTheMembershipStopsSharing) {
    TcpEchoServer game;
    // The recheck interval is shortened to 100 ms so that the loss is noticed quickly.
    auto agent = tunnel({"--server", "s", "--port", std::to_string(game.port())}, {{"LUMENRIFT_RECHECK_MS", "100"}});
    ASSERT_TRUE(paste_sign_in(*agent));
    ASSERT_TRUE(wait_for_online(*agent)) << agent->out() << agent->err();
    // The membership is taken away after the server is online, so it has to be the recheck that
    // notices, not the sign-in.
    ASSERT_TRUE(admin("/dev/sessions/membership", {{"session", session()}, {"member", false}}));
    // Losing the membership counts as an orderly end: the reason comes first, then the stopped
    // line, and the exit code is 0.
    EXPECT_EQ(agent->wait(), 0) << agent->out();
    const auto lines = lines_of(agent->out());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              R"({"event":"error","message":"Sharing stopped: the Discord membership could not be confirmed."})");
    EXPECT_EQ(lines.back(), stopped_line);
}

// An endless line is not buffered for ever, nor is a line taken that is not
// text: sharing stops, and says why.
TEST_F(TunnelCommand, AnInputLineItCannotTakeStopsSharingAndSaysWhy) {
    // The first input is 1,048,576 + 2 characters with no newline, so the agent has to give up
    // before the line ends. In the second, the byte 0xff can never occur in UTF-8, and the newline
    // makes it a complete line.
    const struct {
        const char* what;
        std::string input;
        std::string message;
    } cases[] = {
        {"over 1 MiB", std::string((std::size_t{1} << 20) + 2, 'x'),
         "An input line is longer than 1 MiB, so no more input is read."},
        {"not UTF-8", "claim ab\xff\n", "An input line is not UTF-8 text, so no more input is read."},
    };
    TcpEchoServer game;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto agent = tunnel({"--server", "s", "--port", std::to_string(game.port())});
        // Signed in once; the session stays for the next case.
        if (&c == cases) {
            ASSERT_TRUE(paste_sign_in(*agent));
        }
        ASSERT_TRUE(wait_for_online(*agent)) << agent->out() << agent->err();
        ASSERT_TRUE(agent->write_input(c.input));
        EXPECT_EQ(agent->wait(), 0) << agent->out();
        const auto lines = lines_of(agent->out());
        ASSERT_GE(lines.size(), 2u);
        // The reason has to come directly before the stopped line, so a launcher that reads to the
        // end has already seen it.
        EXPECT_EQ(lines[lines.size() - 2], R"({"event":"error","message":")" + c.message + R"("})");
        EXPECT_EQ(lines.back(), stopped_line);
    }
}

TEST_F(TunnelCommand, ATunnelThatEndsByItselfEndsTheCommand) {
    // Every region's relay has a URL the tunnel refuses.
    auto regions = *json::parse_object(user_.environment.at("LUMENRIFT_REGIONS"));
    // Just the URLs are replaced; the rest of each region's row stays valid, so the refusal can be
    // put down to the URL.
    for (auto& [code, row] : regions) row.as_object()["relay_urls"] = boost::json::array{"https://relay.example"};
    // No game server is started, since the relay URL is refused before any player could connect.
    auto agent = tunnel({"--server", "s", "--port", "25565"}, {{"LUMENRIFT_REGIONS", json::to_compact(regions)}});
    ASSERT_TRUE(paste_sign_in(*agent));
    // A tunnel that ends by itself after a successful sign-in still exits with 0, with the cause
    // given in the error event.
    EXPECT_EQ(agent->wait(), 0) << agent->out();
    const auto lines = lines_of(agent->out());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], R"({"event":"status","state":"connecting"})");
    EXPECT_EQ(lines[lines.size() - 2], R"({"event":"error","message":"Bad relay URL: https://relay.example"})");
    EXPECT_EQ(lines.back(), stopped_line);
}

TEST_F(TunnelCommand, ARefusedSignInSharesNothing) {
    // Set before the agent starts, so that its sign-in is already refused when the page is
    // fetched.
    ASSERT_TRUE(admin("/dev/sign-in", {{"deny", true}}));
    auto agent = tunnel({"--server", "s", "--port", "25565"});
    // This still succeeds: the page redirects with 302 on a refusal too, and the agent learns of
    // it from the pasted address.
    ASSERT_TRUE(paste_sign_in(*agent));
    EXPECT_EQ(agent->wait(), 1);
    const auto lines = lines_of(agent->out());
    ASSERT_FALSE(lines.empty());
    // The error is the last line here, with no stopped event after it, because sharing never
    // began.
    EXPECT_EQ(lines.back(),
              R"({"event":"error","message":"Sign in with Discord and join the Lumenrift Discord server, then try again."})");
    EXPECT_TRUE(events_of(agent->out(), "status").size() == 1u) << "only signing_in: " << agent->out();
    // The server's folder must not be created for a user who was turned away.
    EXPECT_FALSE(fs::exists(server_folder("s")));
}

TEST_F(TunnelCommand, StopWhileSigningInSharesNothing) {
    auto agent = tunnel({"--server", "s", "--port", "25565"});
    ASSERT_TRUE(agent->wait_for_output(R"({"event":"sign_in","url":")"));
    ASSERT_TRUE(agent->write_input("stop\n"));
    EXPECT_EQ(agent->wait(), 0);
    const auto lines = lines_of(agent->out());
    // These are hello, signing_in, sign_in and stopped: nothing about connecting and no error.
    // Unlike a refusal, a stop at this point exits with 0.
    ASSERT_EQ(lines.size(), 4u) << agent->out();
    EXPECT_EQ(lines[3], stopped_line);
}

// A stop is a race against the sign-in, so each moment is tried many times.
// Whatever the moment: "stopped" is the last line, the page is opened only
// where the launcher was told so, and no session is saved after "stopped".
TEST_F(TunnelCommand, AStopAtAnyMomentOfTheSignInIsFinal) {
    // Takes the place of /bin/true and appends the address it is given to the file named by
    // OPENED_RECORD. That file's existence then shows whether the agent had the page opened.
    const auto opener = user_.home() / "opener";
    write_text(opener, "#!/bin/sh\necho \"$1\" >>\"$OPENED_RECORD\"\n");
    // The script needs the execute permission to be started as a program.
    fs::permissions(opener, fs::perms::owner_all);
    user_.environment["LUMENRIFT_OPEN_URL"] = opener.string();

    enum class Moment { input_closed_at_once, while_the_page_waits, with_the_paste, just_after_the_paste };
    const struct {
        Moment moment;
        const char* name;
    } cases[] = {{Moment::input_closed_at_once, "input closed at once"},
                 {Moment::while_the_page_waits, "stop while the page waits"},
                 {Moment::with_the_paste, "stop in the paste's write"},
                 {Moment::just_after_the_paste, "stop just after the paste"}};
    // Four moments with six runs each start 24 agents. For the last moment the run number also
    // sets the delay before the stop.
    constexpr int runs = 6;
    for (const auto& c : cases) {
        for (int run = 0; run < runs; ++run) {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
            // Every run gets a folder of its own, since a session left by an earlier run would
            // skip the sign-in under test. Run 3 of with_the_paste, the third moment, uses
            // "data-2-3" and records to "data-2-3.opened" beside it.
            const auto folder = user_.home() / ("data-" + std::to_string(static_cast<int>(c.moment)) + "-" +
                                                std::to_string(run));
            const auto record = folder.string() + ".opened";
            // Empty input is at its end from the start, so the stop may arrive before the sign-in
            // has begun.
            const auto input = c.moment == Moment::input_closed_at_once ? ChildProcess::Input::empty
                                                                         : ChildProcess::Input::piped;
            auto agent = user_.start({"--data", folder.string(), "tunnel", "--server", "s", "--port", "25565"},
                                     {{"OPENED_RECORD", record}}, input);
            if (c.moment == Moment::while_the_page_waits) {
                ASSERT_TRUE(agent->wait_for_output(R"({"event":"sign_in","url":")"));
                ASSERT_TRUE(agent->write_input("stop\n"));
            } else if (c.moment != Moment::input_closed_at_once) {
                ASSERT_TRUE(agent->wait_for_output(R"({"event":"sign_in","url":")"));
                const auto sign_in = events_of(agent->out(), "sign_in");
                ASSERT_FALSE(sign_in.empty());
                const std::string url(json::string_member(sign_in.front(), "url").value_or(""));
                const std::string service = devstack_.agent_environment().at("LUMENRIFT_SERVICE_URL");
                // The test fetches the page itself; the opener script merely records that it was
                // asked to.
                const auto reply = http_request(devstack_.service_port(), get(url.substr(service.size())));
                ASSERT_TRUE(reply && reply->status == 302);
                const auto paste = reply->header("location") + "\n";
                if (c.moment == Moment::with_the_paste) {
                    // A single write puts the stop right behind the paste, so it can already be
                    // waiting while the sign-in is being completed.
                    ASSERT_TRUE(agent->write_input(paste + "stop\n"));
                } else {
                    ASSERT_TRUE(agent->write_input(paste));
                    // The delay grows from 0 to 25 ms in steps of 5, to let the stop land at
                    // different points of the work the paste sets off.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5 * run));
                    ASSERT_TRUE(agent->write_input("stop\n"));
                }
            }
            ASSERT_TRUE(agent->wait_for_output(std::string(stopped_line))) << agent->out() << agent->err();
            // Noted after "stopped" appears and compared again after the exit. A session may be
            // there or not, depending on who won the race, but that must not change once the
            // launcher has been told of the stop.
            const bool saved_at_stop = fs::exists(folder / "app-session.json");
            ASSERT_EQ(agent->wait(), 0) << agent->err();
            // The sign-in, however far it got, has ended before the command did.
            EXPECT_EQ(agent->err(), "");

            const auto lines = lines_of(agent->out());
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), stopped_line) << agent->out();
            // Two paths can end the command, the stop and the finished sign-in, and between them
            // they must report it once.
            EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(stopped_line)), 1) << agent->out();
            EXPECT_EQ(fs::exists(folder / "app-session.json"), saved_at_stop) << "a session saved after \"stopped\"";
            // The page is opened by a program of its own, so its record may
            // come a moment after the agent's line, or after the agent's end.
            const bool announced = !events_of(agent->out(), "sign_in").empty();
            // An announced page gets up to 5 seconds for its record to appear. Otherwise the wait
            // is 300 ms, long enough to catch a page opened without notice but short enough to
            // repeat in many runs.
            const auto deadline = std::chrono::steady_clock::now() + (announced ? 5s : 300ms);
            while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            EXPECT_EQ(fs::exists(record), announced) << "the page opened without telling the launcher, or not at all";
        }
    }
}

TEST_F(TunnelCommand, AServerFolderThatCannotBeMadeEndsTheCommand) {
    fs::create_directories(data());
    // With a plain file at "shared", no folder can be created below it, so making the folder for
    // server "s" has to fail.
    write_text(fs::path(data()) / "shared", "a file where the servers' folders go");
    auto agent = tunnel({"--server", "s", "--port", "25565"});
    // The sign-in comes first and succeeds, so the failure below belongs to the folder alone.
    ASSERT_TRUE(paste_sign_in(*agent));
    EXPECT_EQ(agent->wait(), 1);
    const auto lines = lines_of(agent->out());
    ASSERT_FALSE(lines.empty());
    const std::string expected = R"({"event":"error","message":"Cannot use )" + server_folder("s").string() + ": ";
    EXPECT_TRUE(lines.back().starts_with(expected)) << lines.back();
    // The line closes with a quote and a brace, 2 characters, so anything longer means the reason
    // is not empty. Its wording comes from the system and is not compared.
    EXPECT_GT(lines.back().size(), expected.size() + 2) << "the system's reason follows";
    EXPECT_TRUE(events_of(agent->out(), "online").empty());
}

}  // namespace
}  // namespace lumenrift::testing

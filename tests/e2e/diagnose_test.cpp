// `diagnose` run as a person would run it when friends cannot join: against
// the devstack, with tunnels pointing at real Minecraft Java and Bedrock
// servers, a stopped server, a web server on a game's port and regions that
// cannot be reached.

#include "e2e/agent_user.hpp"
#include "json/layout.hpp"
#include "json/read.hpp"
#include "support/closed_port.hpp"
#include "support/devstack_process.hpp"
#include "support/http_client.hpp"
#include "support/local_servers.hpp"
#include "support/nginx_server.hpp"
#include "support/npm_game_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

namespace lumenrift::testing {
namespace {

namespace fs = std::filesystem;

// Holds a port number on 127.0.0.1 for TCP without listening there, so that
// connecting is refused and no other program's listener can take it: a UDP
// server's port number is free for TCP only by chance. Not held when the
// number was taken already.
std::optional<boost::asio::ip::tcp::socket> hold_tcp_port(boost::asio::io_context& context, std::uint16_t port) {
    // The socket is bound but never put into listening state, and the binding lasts as long as the
    // returned object does. The caller has to keep that object, and a context that outlives it,
    // for as long as the port must stay refused.
    boost::asio::ip::tcp::socket held(context);
    boost::system::error_code ec;
    held.open(boost::asio::ip::tcp::v4(), ec);
    // A port that is already taken shows up here as an error code, not an exception, and becomes
    // the empty result that tells the caller to try another number.
    if (!ec) held.bind({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return std::nullopt;
    return held;
}

// Because `ok` has three states, comparing it with true or false also fails for a skipped check.
struct Finding {
    std::optional<bool> ok;  // nothing for a check that was skipped
    std::string detail;
};

// The lines of `diagnose --json` by check, in the order they came.
struct Findings {
    // Kept beside the map because the map sorts its keys. A check reported twice appears twice
    // here but once in `by_check`, with the later line winning, so comparing `order` is what
    // reveals duplicates.
    std::vector<std::string> order;
    std::map<std::string, Finding> by_check;

    // An unknown check yields a shared placeholder instead of an exception or a new entry. The
    // placeholder's `ok` is empty, just like a skipped check's, so a test that expects a skip
    // should look at the detail too: "(no such check)" will not match it.
    const Finding& operator[](const std::string& check) const {
        static const Finding none{std::nullopt, "(no such check)"};
        const auto found = by_check.find(check);
        return found == by_check.end() ? none : found->second;
    }
};

// Each line has to be a JSON object of its own with three members: check, ok and detail. A
// malformed line fails the test but does not end the reading, so later findings can still be
// compared.
Findings read_findings(const std::string& out) {
    Findings findings;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto object = json::parse_object(line);
        EXPECT_TRUE(object && object->size() == 3) << line;
        // EXPECT_TRUE does not leave the function, so this guard keeps the code below from
        // dereferencing an empty result.
        if (!object || object->size() != 3) continue;
        const std::string check(json::string_member(*object, "check").value_or(""));
        Finding finding{json::bool_member(*object, "ok"), std::string(json::string_member(*object, "detail").value_or(""))};
        // An empty `ok` is accepted as skipped when the line holds a literal null; a value of
        // another type fails here instead of passing for a skip.
        EXPECT_TRUE(finding.ok || object->at("ok").is_null()) << line;
        findings.order.push_back(check);
        findings.by_check[check] = std::move(finding);
    }
    return findings;
}

// Every file of a folder and what it holds, to show that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // Keys are paths relative to the folder and values are whole contents, so two snapshots differ
    // when a file is added, removed, renamed or rewritten. Folders have no entry, which means that
    // a new empty folder would go unnoticed.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).string()] = read_text(entry.path());
    return files;
}

// Gives each test a devstack, a user and a log folder of its own, so links, tunnels and revoked
// keys do not carry over. A test that needs an account calls link() first, then admin() to shape
// what the service says, then diagnose().
class Diagnose : public ::testing::Test {
protected:
    Diagnose()
        : devstack_(LUMENRIFT_DEVSTACK_PATH, {"--auto-approve"}, (logs_ / "devstack.log").string()),
          environment_(devstack_.agent_environment()) {}

    // Read again from disk on each call, so call it after the runs whose traces are wanted.
    std::string devstack_log() const { return read_text(logs_ / "devstack.log"); }

    // Names the path without creating it; the test of an unlinked computer relies on the folder
    // being absent at first.
    std::string data() const { return user_.folder("data"); }

    // Linked through `run`, which is then stopped; the key the service issued.
    std::string link() {
        // Runs the agent in the background until its console says it is up, which leaves a stored
        // key in data(). The key is then read back from the service's list of agents. The result
        // is empty unless exactly one agent is listed, so callers assert on it before going on.
        auto agent = user_.start({"run", "--data", data()}, environment_);
        EXPECT_TRUE(agent->wait_for_output("Press Ctrl+C to stop.\n")) << agent->out() << agent->err();
        // The agent is stopped before any tunnels are set. Left running, it could bring them
        // online and register with the relays, and the later check of the log could not tell its
        // registrations from those of `diagnose`.
        agent->signal(SIGINT);
        EXPECT_EQ(agent->wait(), 0);
        const auto agents = http_request(devstack_.service_port(), get("/dev/agents"));
        const auto body = agents ? agents->json() : std::nullopt;
        const auto* list = body ? json::array_member(*body, "agents") : nullptr;
        if (!list || list->size() != 1) return {};
        return std::string(*json::string_member(list->front().as_object(), "key"));
    }

    // False both when no reply came and when the status was not 200, so callers can assert on the
    // result directly.
    bool admin(const std::string& route, const boost::json::object& body) {
        const auto reply = http_request(devstack_.service_port(), post(route, body));
        return reply && reply->status == 200;
    }

    // Runs `diagnose` to its end on the same data folder as link(). The changes go into a copy of
    // the environment, where they replace variables of the same name, so one run's overrides do
    // not reach the next.
    ProgramRun diagnose(bool json, const std::map<std::string, std::string>& changes = {}) {
        auto environment = environment_;
        for (const auto& [name, value] : changes) environment[name] = value;
        std::vector<std::string> args{"--data", data(), "diagnose"};
        if (json) args.push_back("--json");
        return user_.run(args, environment);
    }

    // Members are built in this order and destroyed in reverse: the log folder has to exist before
    // the devstack is given a path in it and has to outlast it, and the environment is asked of a
    // devstack that is already constructed.
    TempFolder logs_;
    DevstackProcess devstack_;
    AgentUser user_;
    std::map<std::string, std::string> environment_;
};

// Covers two stages of an unlinked computer: first the data folder does not exist, then it exists
// but is empty. In both, `diagnose` has to report without creating anything.
TEST_F(Diagnose, AnUnlinkedComputerIsToldHowToLinkAndNothingIsWritten) {
    const auto run = diagnose(false);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "");
    // The advice has to repeat the --data option of this run; a plain `run` would link into a
    // different folder from the one examined.
    const std::string link = "`lumenrift-agent --data " + data() + " run`";
    // The expected text stops at "in " because the time that follows it varies from run to run.
    EXPECT_TRUE(run.out.starts_with("problem  Data folder: " + data() + " does not exist: this computer was never "
                                    "linked here. Run " + link + " to link it.\n"
                                    "problem  Agent key: this computer is not linked to an account. Run " + link +
                                    " to link it.\n"
                                    "ok       Web service: " + environment_["LUMENRIFT_SERVICE_URL"] +
                                    " answered (without TLS) in "))
        << run.out;
    EXPECT_NE(run.out.find("\nskipped  Tunnel list: this computer is not linked.\n"), std::string::npos) << run.out;
    // The skipped tunnel list is not counted: two problems are named although three lines are not
    // ok.
    EXPECT_TRUE(run.out.ends_with("\nproblem  Summary: 2 problems: Data folder, Agent key.\n")) << run.out;
    EXPECT_FALSE(fs::exists(data())) << "diagnose makes no folder";

    // A folder a shell would split or expand is quoted in the command to run.
    const std::string odd = user_.folder("my $HOME data");
    const auto quoted = user_.run({"--data", odd, "diagnose"}, environment_);
    EXPECT_NE(quoted.out.find("Run `lumenrift-agent --data '" + odd + "' run` to link it."), std::string::npos)
        << quoted.out;

    // With the folder present the first problem goes away and the key remains the single one, so
    // the summary drops from 2 problems to 1.
    fs::create_directories(data());
    const auto json = diagnose(true);
    EXPECT_EQ(json.exit_status, 1);
    const auto findings = read_findings(json.out);
    EXPECT_EQ(findings["data-folder"].ok, true) << findings["data-folder"].detail;
    EXPECT_EQ(findings["agent-key"].ok, false);
    EXPECT_EQ(findings["tunnel-list"].ok, std::nullopt);
    EXPECT_EQ(findings["summary"].detail, "1 problem: Agent key.");
    EXPECT_TRUE(fs::is_empty(data()));
}

// Sets up one tunnel for each verdict, changes three regions so that they fail in different ways,
// and compares the JSON findings with a table. A second run then checks that the console gives the
// same number of lines, and the data folder and the devstack's log show that neither run left a
// trace.
TEST_F(Diagnose, EveryTunnelIsAskedTheWayItsPlayersWouldAsk) {
    std::string why;
    if (!npm_game_servers_available(why)) GTEST_SKIP() << why;
    auto java = NpmGameServer::start(GameEdition::java, {.motd = "Survival world", .max_players = 12});
    ASSERT_TRUE(java) << java.error();
    // "Bedrock as Java" expects nothing on TCP at the Bedrock server's port.
    boost::asio::io_context context;
    // Declared after the context, so that the socket is destroyed before the context it belongs
    // to. It stays in scope to the end of the test because both runs need the port refused.
    std::optional<boost::asio::ip::tcp::socket> bedrock_tcp;
    // Lives outside the loop because the server of the last round is the one the tunnels point at.
    std::optional<Result<NpmGameServer>> started;
    // The server before stops only once the next one runs, so the next cannot get the same number.
    for (int tries = 0; tries < 5 && !bedrock_tcp; ++tries) {
        // The new server is started while the argument is evaluated, before emplace destroys the
        // old value; that is what makes the two overlap.
        started.emplace(NpmGameServer::start(GameEdition::bedrock, {.motd = "Pocket world", .max_players = 6}));
        ASSERT_TRUE(*started) << started->error();
        // Left empty when the number is in use for TCP, which sends the loop round again with a
        // fresh server, up to five times.
        bedrock_tcp = hold_tcp_port(context, (*started)->port());
    }
    ASSERT_TRUE(bedrock_tcp) << "every Bedrock server's port number was taken for TCP";
    auto& bedrock = *started;
    TcpEchoServer chat;
    NginxServer web(NginxListen::plain);
    // Linking comes before the tunnels because they are stored under the key it returns.
    const auto key = link();
    ASSERT_FALSE(key.empty());

    // An enabled entry in the form the service takes, set to the automatic region; the cases that
    // need more start from one of these and change a member.
    const auto tunnel = [](std::uint64_t id, const std::string& name, const std::string& type, std::uint16_t port) {
        return boost::json::object{{"id", id},          {"name", name},           {"type", type},
                                   {"localIp", "127.0.0.1"}, {"localPort", port}, {"region", "auto"},
                                   {"enabled", true}};
    };
    // Both point at a server that does answer, so their verdicts can come from the `enabled` and
    // `blocked` members and not from a failed connection. The banned tunnel stays enabled, which
    // is why the list counts 10 of 11 as enabled: the paused one alone is left out.
    auto paused = tunnel(7, "Paused", "tcp", chat.port());
    paused["enabled"] = false;
    auto banned = tunnel(8, "Banned", "tcp", chat.port());
    banned["blocked"] = "Reported for spam.";
    // Kept in a variable until the end of the test, since the port has to stay closed through both
    // runs.
    const ClosedPort stopped_server;
    // Tunnels 5 and 6 swap the two games' ports to provoke the advice on the wrong type. Tunnels
    // 10 and 11 share one port number and differ in type: over TCP the echo server can be tried,
    // while for UDP a skip is expected.
    const boost::json::array tunnels{
        tunnel(1, "Survival", "minecraft-java", java->port()),
        tunnel(2, "Pocket", "minecraft-bedrock", bedrock->port()),
        tunnel(3, "Stopped", "minecraft-java", stopped_server.port()),
        tunnel(4, "Website", "minecraft-java", web.port()),
        tunnel(5, "Bedrock as Java", "minecraft-java", bedrock->port()),
        tunnel(6, "Java as Bedrock", "minecraft-bedrock", java->port()),
        paused,
        banned,
        tunnel(9, "Mail", "tcp", 25),
        tunnel(10, "Voice", "udp", chat.port()),
        tunnel(11, "Chat", "tcp", chat.port()),
    };
    ASSERT_TRUE(admin("/dev/agents/tunnels", {{"key", key}, {"tunnels", tunnels}}));

    // Region in's status page fails while its relays answer; eu's relay is
    // named, to be looked up; la can be reached in no way.
    auto regions = json::parse_object(environment_["LUMENRIFT_REGIONS"]).value();
    // A reference into `regions`, so assigning to it below changes the document that is passed on.
    auto& eu_relays = regions["eu"].as_object()["relay_urls"].as_array();
    // Copied out as a string of its own, because the array that holds it is replaced two
    // statements later.
    const std::string eu_relay(eu_relays.at(0).as_string());
    const std::string named_eu_relay = "ws://localhost" + eu_relay.substr(eu_relay.rfind(':'));
    eu_relays = boost::json::array{named_eu_relay};
    // The service itself is running, so this address produces an answer of 404 and not a refused
    // connection. Region in thereby fails on its status while its relays stay reachable.
    regions["in"].as_object()["status_urls"] = boost::json::array{environment_["LUMENRIFT_SERVICE_URL"] + "/no-status-here"};
    const ClosedPort unreachable;
    const auto nowhere = "127.0.0.1:" + std::to_string(unreachable.port());
    // Relay and status both point at a closed port, so neither can succeed and the automatic
    // choice has to pass la over.
    regions["la"].as_object()["relay_urls"] = boost::json::array{"ws://" + nowhere};
    regions["la"].as_object()["status_urls"] = boost::json::array{"http://" + nowhere + "/api/status"};
    // The edited list replaces the devstack's own for the runs given these changes; the fixture's
    // environment keeps the original.
    const std::map<std::string, std::string> changes{{"LUMENRIFT_REGIONS", json::to_compact(regions)}};

    // Taken after link(), which writes to the folder, and before the first run, so that a
    // difference at the end can be blamed on `diagnose`.
    const auto before = snapshot(data());
    const auto run = diagnose(true, changes);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "");
    const auto findings = read_findings(run.out);
    // The whole sequence is compared, so an extra, missing or repeated check fails as well. Relays
    // after a region's first get a number, as in "relay:in:2"; eu has a single entry because its
    // list was replaced above.
    EXPECT_EQ(findings.order,
              (std::vector<std::string>{"data-folder", "agent-key", "service", "tunnel-list", "region:in", "relay:in",
                                        "relay:in:2", "region:eu", "relay:eu", "region:la", "relay:la", "auto-region",
                                        "tunnel:1", "tunnel:2", "tunnel:3", "tunnel:4", "tunnel:5", "tunnel:6",
                                        "tunnel:7", "tunnel:8", "tunnel:9", "tunnel:10", "tunnel:11", "summary"}))
        << run.out;

    // The detail is searched for `said` and not compared whole, since many details also hold times
    // or ports that change between runs.
    struct Expected {
        std::string check;
        std::optional<bool> ok;
        std::string said;  // a part of the detail
    };
    const std::string website = environment_["LUMENRIFT_WEBSITE_HOST"];
    // The nine problems in the summary are the rows with false, apart from the summary itself:
    // region:in, region:la, relay:la and tunnels 3, 4, 5, 6, 8 and 9. The skipped tunnels 7 and 10
    // do not count. A new failing tunnel needs a row here, a place in the order above and a change
    // to the summary's text.
    const Expected expected[] = {
        {"agent-key", true, "opened with this user's protection"},
        {"tunnel-list", true, "11 tunnels, 10 of them enabled"},
        {"region:in", false, "/no-status-here answered 404."},
        {"relay:in", true, "WebSocket handshake in "},
        {"relay:in:2", true, "WebSocket handshake in "},
        {"region:eu", true, "its status answered in "},
        {"relay:eu", true, named_eu_relay + ": WebSocket handshake in "},
        {"region:la", false, "The automatic choice will not pick this region"},
        {"relay:la", false, "ws://" + nowhere + ": Connection refused."},
        {"auto-region", true, "tunnels set to Automatic use eu (Europe), the fastest to answer."},
        {"tunnel:1", true, "a Minecraft Java server answers: version \"" + java->version() +
                               "\", 0 of 12 players online, \"Survival world\""},
        {"tunnel:2", true, "a Minecraft Bedrock server answers: \"Pocket world\", version " + bedrock->version() +
                               ", 0 of 6 players online"},
        {"tunnel:3", false, "nothing listens at 127.0.0.1:"},
        {"tunnel:4", false, "something else listens at 127.0.0.1:" + std::to_string(web.port()) +
                                ": it answered like a web server (HTTP)."},
        {"tunnel:5", false, "a Minecraft Bedrock server answers there: set the tunnel's type to Minecraft Bedrock on " +
                                website + "."},
        {"tunnel:6", false, "a Minecraft Java server answers on TCP there: set the tunnel's type to Minecraft Java on " +
                                website + "."},
        {"tunnel:7", std::nullopt, "disabled on " + website},
        {"tunnel:8", false, "blocked on " + website + ": Reported for spam."},
        {"tunnel:9", false, "Port 25 is not forwarded for other games."},
        {"tunnel:10", std::nullopt, "a UDP server cannot be checked without the game's own client."},
        {"tunnel:11", true, "something accepts connections at 127.0.0.1:" + std::to_string(chat.port())},
        {"summary", false, "9 problems: Region in (India), Region la (Los Angeles), Relay la, Tunnel \"Stopped\", "
                           "Tunnel \"Website\", Tunnel \"Bedrock as Java\", Tunnel \"Java as Bedrock\", "
                           "Tunnel \"Banned\", Tunnel \"Mail\"."},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(findings[e.check].ok, e.ok) << e.check << ": " << findings[e.check].detail;
        // This also catches a check that was never reported: for tunnels 7 and 10 the
        // placeholder's empty `ok` would match the expected skip, but its detail would not.
        EXPECT_NE(findings[e.check].detail.find(e.said), std::string::npos) << e.check << ": " << findings[e.check].detail;
    }

    // What a person reads: the same findings, one line each.
    const auto console = diagnose(false, changes);
    EXPECT_EQ(console.exit_status, 1);
    std::istringstream lines(console.out);
    std::vector<std::string> read;
    for (std::string line; std::getline(lines, line);) read.push_back(line);
    // Has to be an assertion that ends the test, because fixed positions are read below. It also
    // ties the console to the JSON run: one line for each finding.
    ASSERT_EQ(read.size(), findings.order.size()) << console.out;
    // Positions follow the order checked above: twelve lines, 0 to 11, come before the tunnels, so
    // tunnel 1 is at 12, tunnel 3 at 14 and tunnel 7 at 18.
    EXPECT_TRUE(read[12].starts_with("ok       Tunnel \"Survival\": Minecraft Java at 127.0.0.1:")) << read[12];
    EXPECT_TRUE(read[14].starts_with("problem  Tunnel \"Stopped\": Minecraft Java at 127.0.0.1:")) << read[14];
    EXPECT_TRUE(read[18].starts_with("skipped  Tunnel \"Paused\": TCP at 127.0.0.1:")) << read[18];

    // Compared after the second run, so it covers the JSON and the console form alike.
    EXPECT_EQ(snapshot(data()), before) << "diagnose changes no file";
    // The relays were greeted, never registered with (linking registers nothing).
    const auto log = devstack_log();
    // Shows that the log was captured at all; with an empty log the check for the absent text
    // below would pass without proving anything.
    EXPECT_NE(log.find("tunnels of agent"), std::string::npos) << log;
    EXPECT_EQ(log.find("registered from"), std::string::npos) << log;
}

// Takes one linked computer through three states: healthy, with the service out of reach, and
// removed from its account. The healthy run comes first as a baseline, so the later problems stem
// from what the test changed.
TEST_F(Diagnose, AComputerRemovedFromItsAccountIsToldSoAndKeepsItsKey) {
    TcpEchoServer game;
    const auto key = link();
    ASSERT_FALSE(key.empty());
    ASSERT_TRUE(admin("/dev/agents/tunnels",
                      {{"key", key},
                       {"tunnels", boost::json::array{boost::json::object{{"id", 1},
                                                                          {"name", "Lobby"},
                                                                          {"type", "tcp"},
                                                                          {"localIp", "127.0.0.1"},
                                                                          {"localPort", game.port()},
                                                                          {"enabled", true}}}}}));
    // The one run in this file that is expected to exit with 0, which takes a linked computer, a
    // reachable service and a tunnel whose server is running.
    const auto healthy = diagnose(false);
    EXPECT_EQ(healthy.exit_status, 0) << healthy.out;
    EXPECT_TRUE(healthy.out.ends_with("\nok       Summary: nothing is wrong.\n")) << healthy.out;
    EXPECT_EQ(healthy.out.find("problem"), std::string::npos) << healthy.out;

    // A service that cannot be reached is not asked for the list.
    const ClosedPort no_service;
    // Replaces the service's address alone; the stored key and the rest of the environment are as
    // in the healthy run. The service check then fails, while the tunnel list has to be reported
    // as skipped and not as a second problem.
    const auto offline = read_findings(
        diagnose(true, {{"LUMENRIFT_SERVICE_URL", "http://127.0.0.1:" + std::to_string(no_service.port())}}).out);
    EXPECT_EQ(offline["service"].ok, false);
    EXPECT_NE(offline["service"].detail.find(" Check this computer's internet connection"), std::string::npos)
        << offline["service"].detail;
    EXPECT_EQ(offline["tunnel-list"].ok, std::nullopt);
    EXPECT_EQ(offline["tunnel-list"].detail, "the web service cannot be reached.");

    // Read before the key is revoked, to be compared after `diagnose` has met the refusal:
    // reporting a removed computer must not delete or rewrite its key.
    const std::string stored = read_text(fs::path(data()) / "agent-key");
    ASSERT_TRUE(admin("/dev/agents/revoke", {{"key", key}}));
    const auto removed = diagnose(true);
    EXPECT_EQ(removed.exit_status, 1);
    const auto findings = read_findings(removed.out);
    EXPECT_EQ(findings["tunnel-list"].ok, false);
    // Compared as a whole because the order of the two commands is part of the advice: unlink
    // first, then run, both with this run's --data folder.
    EXPECT_EQ(findings["tunnel-list"].detail,
              "the service does not know this computer's key: it was removed from its account on " +
                  environment_["LUMENRIFT_WEBSITE_HOST"] + ". Run `lumenrift-agent --data " + data() +
                  " unlink`, then `lumenrift-agent --data " + data() + " run` to link it again.");
    EXPECT_EQ(findings["summary"].detail, "1 problem: Tunnel list.");
    EXPECT_EQ(read_text(fs::path(data()) / "agent-key"), stored) << "the key stays until the person unlinks";
}

// Does not use the fixture, whose devstack is started without --tls. Nobody links here, so other
// checks may report problems; that is why the test looks at the service and relay findings and not
// at the exit status.
TEST(DiagnoseOverTls, TheCertificatesOfTheServiceAndTheRelaysAreChecked) {
    TempFolder certificates;
    DevstackProcess devstack(LUMENRIFT_DEVSTACK_PATH, {"--tls", certificates.path().string()});
    AgentUser user;
    auto environment = devstack.agent_environment();
    const std::vector<std::string> args{"--data", user.folder("data"), "diagnose", "--json"};

    // The environment does not yet name the devstack's authority, so both connections have to fail
    // over the certificate. The relay is checked even though the service check failed and the
    // computer is not linked.
    const auto untrusted = read_findings(user.run(args, environment).out);
    EXPECT_EQ(untrusted["service"].ok, false);
    EXPECT_NE(untrusted["service"].detail.find("certificate"), std::string::npos) << untrusted["service"].detail;
    EXPECT_EQ(untrusted["relay:eu"].ok, false) << untrusted["relay:eu"].detail;
    EXPECT_NE(untrusted["relay:eu"].detail.find("certificate"), std::string::npos) << untrusted["relay:eu"].detail;

    // The sole difference between the two runs, so the change from false to true can be put down
    // to the authority now being known.
    environment["LUMENRIFT_CA_FILE"] = (certificates / "ca.pem").string();
    const auto trusted = read_findings(user.run(args, environment).out);
    EXPECT_EQ(trusted["service"].ok, true) << trusted["service"].detail;
    EXPECT_NE(trusted["service"].detail.find(" answered over TLS with a valid certificate in "), std::string::npos)
        << trusted["service"].detail;
    EXPECT_EQ(trusted["relay:eu"].ok, true) << trusted["relay:eu"].detail;
    EXPECT_NE(trusted["relay:eu"].detail.find("TLS and WebSocket handshake in "), std::string::npos)
        << trusted["relay:eu"].detail;
}

}  // namespace
}  // namespace lumenrift::testing

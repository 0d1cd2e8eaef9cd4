// The agent's secrets never appear in the clear: after linking, running
// website tunnels, signing in and sharing a server from a launcher, the
// agent key, the session token and every device token the relay or the
// service saw are searched for in every file the agent's user has, in all
// console output and in the event stream.

#include "e2e/agent_user.hpp"
#include "e2e/event_lines.hpp"
#include "json/read.hpp"
#include "support/devstack_process.hpp"
#include "support/http_client.hpp"
#include "support/local_servers.hpp"
#include "support/loopback_peers.hpp"

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

namespace lumenrift::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a secret was seen in: a file of the user's home, or a program's output.
struct Place {
    std::string name;
    std::string content;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Place> files_under(const fs::path& root) {
    std::vector<Place> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file()) files.push_back({it->path().string(), read_file(it->path())});
    return files;
}

std::vector<boost::json::object> admin_list(const DevstackProcess& devstack, const std::string& route,
                                            const std::string& member) {
    std::vector<boost::json::object> found;
    const auto reply = http_request(devstack.service_port(), get(route));
    const auto body = reply ? reply->json() : std::nullopt;
    if (const auto* list = body ? json::array_member(*body, member) : nullptr)
        for (const auto& item : *list) found.push_back(item.as_object());
    return found;
}

// The tokens of the agents registered with any relay of the devstack right now.
std::set<std::string> relay_tokens(const DevstackProcess& devstack) {
    std::set<std::string> tokens;
    const auto reply = http_request(devstack.service_port(), get("/dev/relays/agents"));
    const auto body = reply ? reply->json() : std::nullopt;
    if (!body) return tokens;
    for (const auto& [region, agents] : *body) {
        if (!agents.is_array()) continue;
        for (const auto& agent : agents.as_array())
            if (auto token = json::string_member(agent.as_object(), "token")) tokens.emplace(*token);
    }
    return tokens;
}

std::string tunnel_definition(std::uint64_t id, const std::string& name, std::uint16_t port) {
    return boost::json::serialize(boost::json::object{{"id", id},
                                                      {"name", name},
                                                      {"type", "minecraft-java"},
                                                      {"localIp", "127.0.0.1"},
                                                      {"localPort", port},
                                                      {"region", "eu"},
                                                      {"enabled", true}});
}

bool echoes(std::uint16_t port) {
    TcpPeer player;
    const std::string hello = "hello through the tunnel";
    if (!player.connect(port) || !player.send(hello)) return false;
    const auto back = player.read_exactly(hello.size());
    return back && *back == hello;
}

// Answers the sign-in the agent started as a user would: the service's page
// sends the browser back to the agent's loopback address, which is pasted.
bool paste_sign_in(const DevstackProcess& devstack, ChildProcess& agent) {
    if (!agent.wait_for_output(R"({"event":"sign_in","url":")")) return false;
    const auto sign_in = events_of(agent.out(), "sign_in");
    if (sign_in.empty()) return false;
    const std::string url(json::string_member(sign_in.front(), "url").value_or(""));
    const std::string service = devstack.agent_environment().at("LUMENRIFT_SERVICE_URL");
    if (!url.starts_with(service)) return false;
    const auto reply = http_request(devstack.service_port(), get(url.substr(service.size())));
    if (!reply || reply->status != 302) return false;
    return agent.write_input(reply->header("location") + "\n");
}

TEST(Secrets, NoneIsKeptOrShownInTheClear) {
    DevstackProcess devstack(LUMENRIFT_DEVSTACK_PATH, {"--auto-approve"});
    AgentUser user;
    user.environment.merge(devstack.agent_environment());
    const std::string data = user.folder("data");
    TcpEchoServer game;
    std::vector<Place> outputs;
    std::set<std::string> secrets;

    // Linking and two website tunnels, each with a device token of its own.
    {
        auto agent = user.start({"run", "--data", data});
        ASSERT_TRUE(agent->wait_for_output("Press Ctrl+C to stop.\n")) << agent->out() << agent->err();
        const auto agents = admin_list(devstack, "/dev/agents", "agents");
        ASSERT_EQ(agents.size(), 1u);
        const std::string key(json::string_member(agents.front(), "key").value_or(""));
        ASSERT_FALSE(key.empty());
        secrets.insert(key);

        const boost::json::object body{
            {"key", key},
            {"tunnels", boost::json::parse("[" + tunnel_definition(1, "Survival", game.port()) + "," +
                                           tunnel_definition(2, "Creative", game.port()) + "]")}};
        const auto set = http_request(devstack.service_port(), post("/dev/agents/tunnels", body));
        ASSERT_TRUE(set && set->status == 200);
        ASSERT_TRUE(agent->wait_for_output("[Survival] Online at ")) << agent->out() << agent->err();
        ASSERT_TRUE(agent->wait_for_output("[Creative] Online at ")) << agent->out() << agent->err();
        EXPECT_TRUE(echoes(online_port(agent->out(), "Survival")));
        const auto tokens = relay_tokens(devstack);
        EXPECT_EQ(tokens.size(), 2u) << "each website tunnel registers with a token of its own";
        secrets.insert(tokens.begin(), tokens.end());

        agent->signal(SIGINT);
        EXPECT_EQ(agent->wait(), 0) << agent->out() << agent->err();
        outputs.push_back({"run: standard output", agent->out()});
        outputs.push_back({"run: standard error", agent->err()});
    }

    // Signing in and sharing a server from a launcher.
    {
        auto agent = user.start({"--data", data, "tunnel", "--server", "s", "--port", std::to_string(game.port()),
                                 "--region", "eu"},
                                {{"LUMENRIFT_OPEN_URL", "/bin/true"}}, ChildProcess::Input::piped);
        ASSERT_TRUE(paste_sign_in(devstack, *agent)) << agent->out() << agent->err();
        ASSERT_TRUE(agent->wait_for_output(R"({"event":"online")")) << agent->out() << agent->err();
        const auto online = events_of(agent->out(), "online");
        ASSERT_FALSE(online.empty());
        const std::string address(json::string_member(online.front(), "address").value_or(""));
        ASSERT_TRUE(address.starts_with("127.0.0.1:")) << address;
        EXPECT_TRUE(echoes(static_cast<std::uint16_t>(std::stoi(address.substr(10)))));

        const auto sessions = admin_list(devstack, "/dev/sessions", "sessions");
        ASSERT_EQ(sessions.size(), 1u);
        for (const char* member : {"session", "deviceToken"}) {
            const std::string secret(json::string_member(sessions.front(), member).value_or(""));
            ASSERT_FALSE(secret.empty()) << member;
            secrets.insert(secret);
        }
        const auto tokens = relay_tokens(devstack);
        EXPECT_EQ(tokens.size(), 1u) << "the shared server's tunnel is the only one left";
        secrets.insert(tokens.begin(), tokens.end());

        ASSERT_TRUE(agent->write_input("stop\n"));
        EXPECT_EQ(agent->wait(), 0) << agent->out() << agent->err();
        outputs.push_back({"tunnel: event stream", agent->out()});
        outputs.push_back({"tunnel: standard error", agent->err()});
    }

    // What a launcher and a user would look at afterwards.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--data", data, "account", "status"},
                                                                    {"--data", data, "status"}}) {
        const auto shown = user.run(args);
        outputs.push_back({args[2] + ": standard output", shown.out});
        outputs.push_back({args[2] + ": standard error", shown.err});
    }

    // The agent key, two website tunnels' device tokens, the session token,
    // the data folder's device token (the account's) and the shared server's.
    EXPECT_EQ(secrets.size(), 6u);
    auto places = files_under(user.home().path());
    ASSERT_FALSE(places.empty());
    EXPECT_TRUE(std::any_of(places.begin(), places.end(),
                            [](const Place& file) { return file.name.ends_with("device-token.json"); }))
        << "the device tokens are stored";
    places.insert(places.end(), outputs.begin(), outputs.end());
    for (const auto& secret : secrets) {
        ASSERT_GE(secret.size(), 13u) << "too short to search for: " << secret;
        for (const auto& place : places) EXPECT_EQ(place.content.find(secret), std::string::npos) << place.name;
    }
}

}  // namespace
}  // namespace lumenrift::testing

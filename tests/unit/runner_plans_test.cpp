// What the runner decides before it touches anything: the stop and start
// actions for a new list, and what a definition becomes for the engine.

#include "runner/launch_plan.hpp"
#include "runner/reconcile_plan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumenrift::runner {
namespace {

// Equal arguments give equal definitions, so a test can change a single field and know that the
// difference comes from it.
TunnelDefinition tunnel(std::uint64_t id, std::uint16_t port = 25565, bool enabled = true) {
    TunnelDefinition d;
    d.id = id;
    d.name = "T" + std::to_string(id);
    d.type = "minecraft-java";
    d.local_ip = "127.0.0.1";
    d.local_port = port;
    d.region = "auto";
    d.enabled = enabled;
    return d;
}

// "stop 1", "start 2", … in list order.
std::vector<std::string> describe(const std::vector<TunnelAction>& actions) {
    std::vector<std::string> lines;
    for (const auto& action : actions) {
        if (const auto* stop = std::get_if<StopTunnel>(&action)) {
            lines.push_back("stop " + std::to_string(stop->id));
        } else {
            // A stop carries just an id, while a start carries the whole definition to launch.
            lines.push_back("start " + std::to_string(std::get<StartTunnel>(action).definition.id));
        }
    }
    return lines;
}

using Lines = std::vector<std::string>;
using Running = std::map<std::uint64_t, TunnelDefinition>;

// All stops come before the first start, and both run in ascending id order whatever the order of
// the list. There is no action for a change: a changed tunnel gets a stop and a start with the
// same id.
TEST(ReconcilePlan, StopsThenStartsEachInAscendingIdOrder) {
    auto renamed = tunnel(1);
    renamed.name = "New name";
    auto blocked = tunnel(3);
    // An empty reason still blocks the tunnel; being set is what counts, not the text.
    blocked.blocked = "";
    auto moved = tunnel(4);
    moved.region = "eu";
    auto proxied = tunnel(5);
    proxied.proxy_protocol = tunnel::ProxyProtocol::v2;
    struct Case {
        const char* name;
        Running running;
        std::vector<TunnelDefinition> definitions;
        Lines expected;
    };
    // In the mixed row, 5 is gone from the list and stops, 2 has a new port and does both, and 1
    // and 6 are new and start. For the duplicate, the last entry with port 2000 differs from the
    // running 25565, hence the restart. A new name alone causes no action.
    const Case cases[] = {
        {"first list", {}, {tunnel(7), tunnel(2)}, {"start 2", "start 7"}},
        {"unchanged", {{1, tunnel(1)}}, {tunnel(1)}, {}},
        {"only the name changed", {{1, tunnel(1)}}, {renamed}, {}},
        {"port changed", {{1, tunnel(1)}}, {tunnel(1, 25566)}, {"stop 1", "start 1"}},
        {"region changed", {{4, tunnel(4)}}, {moved}, {"stop 4", "start 4"}},
        {"PROXY protocol switched on", {{5, tunnel(5)}}, {proxied}, {"stop 5", "start 5"}},
        {"PROXY protocol unchanged", {{5, proxied}}, {proxied}, {}},
        {"disabled", {{1, tunnel(1)}}, {tunnel(1, 25565, false)}, {"stop 1"}},
        {"blocked", {{3, tunnel(3)}}, {blocked}, {"stop 3"}},
        {"gone from the list", {{9, tunnel(9)}, {1, tunnel(1)}}, {}, {"stop 1", "stop 9"}},
        {"later duplicate wins", {{1, tunnel(1)}}, {tunnel(1), tunnel(1, 2000)}, {"stop 1", "start 1"}},
        {"mixed", {{5, tunnel(5)}, {2, tunnel(2)}}, {tunnel(6), tunnel(2, 1), tunnel(1)},
         {"stop 2", "stop 5", "start 1", "start 2", "start 6"}},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(plan_actions(c.running, c.definitions)), c.expected) << c.name;
}

TEST(LaunchPlan, OnlyPlainAddressesOnThisComputerOrAPrivateNetworkAreAccepted) {
    const char* accepted[] = {"192.168.1.20", "10.0.0.5", "127.0.0.1", "127.5.5.5", "172.16.0.1", "172.31.255.255", "::1"};
    for (const char* text : accepted) EXPECT_TRUE(accepted_local_address(text)) << text;
    const char* refused[] = {"172.32.0.1", "172.15.0.1", "192.169.0.1", "8.8.8.8", "localhost", "0.0.0.0", "::",
                             "192.168.1.20:25565", " 127.0.0.1", "127.0.0.1 ", "", "169.254.1.1", "fe80::1",
                             "::ffff:127.0.0.1", "127.1"};
    for (const char* text : refused) EXPECT_FALSE(accepted_local_address(text)) << text;
}

// The type is matched exactly, capitals included. It decides where the one local port goes: TCP,
// UDP or both.
TEST(LaunchPlan, TheTypeDecidesThePortsAndWhichPortsAreRefused) {
    struct Case {
        std::string type;
        std::uint16_t port;
        std::string outcome;  // "tcp/udp" ports, or the refusal
    };
    const Case cases[] = {
        {"minecraft-java", 25565, "25565/none"},
        {"minecraft-java", 22, "22/none"},
        {"minecraft-bedrock", 19132, "19132/19132"},
        {"tcp", 8080, "8080/none"},
        {"udp", 27015, "0/27015"},
        {"both", 7777, "7777/7777"},
        {"tcp", 3389, "Port 3389 is not forwarded for other games."},
        {"udp", 6379, "Port 6379 is not forwarded for other games."},
        {"both", 27017, "Port 27017 is not forwarded for other games."},
        {"Minecraft-Java", 25565, "This agent does not know the tunnel type \"Minecraft-Java\". Update the agent."},
        {"", 25565, "This agent does not know the tunnel type \"\". Update the agent."},
    };
    for (const auto& c : cases) {
        auto definition = tunnel(1, c.port);
        definition.type = c.type;
        const auto planned = plan_launch(definition);
        std::string outcome;
        // Refusal and settings are folded into one string, so a single column can state either
        // result.
        if (const auto* refusal = std::get_if<Refusal>(&planned)) {
            outcome = refusal->message;
        } else {
            const auto& settings = std::get<tunnel::TunnelSettings>(planned);
            // An unused TCP port shows as 0 and an unused UDP port as "none": udp on 27015 gives
            // "0/27015".
            outcome = std::to_string(settings.local_tcp_port) + "/" +
                      (settings.local_udp_port ? std::to_string(*settings.local_udp_port) : "none");
            EXPECT_EQ(settings.client, "agent/2.0.0");
            EXPECT_EQ(settings.local_ip, boost::asio::ip::make_address("127.0.0.1"));
            // Stays unset even for minecraft-bedrock, whose port goes into the TCP and UDP
            // settings instead.
            EXPECT_FALSE(settings.local_bedrock_port);
            EXPECT_FALSE(settings.local_voice_port);
            EXPECT_FALSE(settings.voice_auto);
        }
        EXPECT_EQ(outcome, c.outcome) << c.type << " " << c.port;
    }
}

// Address and type are both unacceptable here, so the message reveals which check ran first.
TEST(LaunchPlan, TheAddressIsCheckedBeforeTheType) {
    auto definition = tunnel(1, 3389);
    definition.local_ip = "8.8.8.8";
    definition.type = "gopher";
    const auto planned = plan_launch(definition);
    // Must hold before the std::get below, which would throw on settings.
    ASSERT_TRUE(std::holds_alternative<Refusal>(planned));
    EXPECT_EQ(std::get<Refusal>(planned).message, "8.8.8.8 is not an address on this computer or your network.");
}

}  // namespace
}  // namespace lumenrift::runner

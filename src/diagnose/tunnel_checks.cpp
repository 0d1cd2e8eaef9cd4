/*
 * Checks one tunnel from its definition to the server behind it and words the outcome for the
 * user. check_tunnel first settles what needs no network (blocked, disabled, refused by the launch
 * plan), then picks a check by type. That check probes the local address and, for the two
 * Minecraft types, may try the other edition when the expected one does not answer. One Check is
 * handed along by value: its detail already names the type and address, and each step appends to
 * it and sets the verdict.
 */
#include "diagnose/tunnel_checks.hpp"

#include "diagnose/game_probes.hpp"
#include "runner/launch_plan.hpp"
#include "settings/settings.hpp"
#include "tunnel/player_link.hpp"

#include <variant>

namespace lumenrift::diagnose {

namespace {

std::string type_name(const std::string& type) {
    if (type == "minecraft-java") return "Minecraft Java";
    if (type == "minecraft-bedrock") return "Minecraft Bedrock";
    if (type == "tcp") return "TCP";
    if (type == "udp") return "UDP";
    if (type == "both") return "TCP and UDP";
    // A type not known here is shown as it came, in quotes.
    return "type \"" + type + "\"";
}

// As the tunnel's own lines show it: "127.0.0.1:25565", "[::1]:25565".
std::string address_text(const LocalTarget& target) { return tunnel::address_text({target.address, target.port}); }

// Rounded up, so that a limit below a second does not show as 0 s: 1500 ms gives 2 s, while 5000
// ms stays 5 s.
std::string seconds(std::chrono::milliseconds limit) {
    return std::to_string((limit.count() + 999) / 1000) + " s";
}

std::string ms(std::chrono::milliseconds took) { return std::to_string(took.count()) + " ms"; }

std::string players(std::int64_t online, std::int64_t max) {
    return std::to_string(online) + " of " + std::to_string(max) + " players online";
}

std::string website() { return settings::current().website_host; }

// What a person does about a probe that got no answer from the game's server.
std::string unanswered(const ProbeOutcome& outcome, const std::string& where, std::chrono::milliseconds limit,
                       const std::string& start_it) {
    switch (outcome.kind) {
    case ProbeOutcome::refused:
        return "nothing listens at " + where + ". " + start_it;
    case ProbeOutcome::silent:
        // A silent probe may carry a detail, for instance about something that connected but did
        // not finish; it then replaces "nothing answered".
        return (outcome.detail.empty() ? "nothing answered at " + where : where + ": " + outcome.detail) + " within " +
               seconds(limit) + ". " + start_it + " If it is starting, try again in a minute.";
    case ProbeOutcome::other:
        return "something else listens at " + where + ": " + outcome.detail + ". " + start_it;
    case ProbeOutcome::failed:
    case ProbeOutcome::answered:
        break;
    }
    // Reached by failed, where detail is the system's message. Callers come here only without a
    // usable answer, so answered has no wording of its own.
    return where + " cannot be reached: " + outcome.detail + ".";
}

boost::asio::awaitable<Check> check_java(Check check, LocalTarget target, GameLimits limits) {
    const auto where = address_text(target);
    const auto ping = co_await ping_java(target, limits.answer);
    // The status decides, not the outcome's kind, because the text below is built from it.
    if (ping.status) {
        check.verdict = Check::ok;
        check.detail += "a Minecraft Java server answers: version \"" + ping.status->version + "\", " +
                        players(ping.status->online, ping.status->max) +
                        (ping.status->motd.empty() ? "" : ", \"" + ping.status->motd + "\"") + " (" +
                        ms(ping.outcome.took) + ").";
        co_return check;
    }
    check.verdict = Check::problem;
    // A refused TCP connection says nothing about UDP on the same port, so a Bedrock server may
    // still be there. After silence or a foreign answer something may hold the TCP port, and the
    // second ping is left out.
    if (ping.outcome.kind == ProbeOutcome::refused) {
        const auto bedrock = co_await ping_bedrock(target, limits.other, limits.resend);
        if (bedrock.status) {
            // The verdict stays a problem although a server answers, because the tunnel's type
            // does not match it.
            check.detail += "nothing listens at " + where + " for Minecraft Java, but a Minecraft Bedrock server " +
                            "answers there: set the tunnel's type to Minecraft Bedrock on " + website() + ".";
            co_return check;
        }
    }
    check.detail += unanswered(ping.outcome, where, limits.answer,
                               "Start the Minecraft server, or set the tunnel's local port to the server-port in its "
                               "server.properties.");
    co_return check;
}

boost::asio::awaitable<Check> check_bedrock(Check check, LocalTarget target, GameLimits limits) {
    // The prefix makes clear in the messages that the UDP port is meant, as a TCP server may use
    // the same number.
    const auto where = "UDP " + address_text(target);
    const auto ping = co_await ping_bedrock(target, limits.answer, limits.resend);
    if (ping.status) {
        check.verdict = Check::ok;
        check.detail += "a Minecraft Bedrock server answers: \"" + ping.status->motd + "\", version " +
                        ping.status->version + ", " + players(ping.status->online, ping.status->max) + " (" +
                        ms(ping.outcome.took) + ").";
        co_return check;
    }
    check.verdict = Check::problem;
    // Silence counts here as well as refusal, unlike in check_java: a closed UDP port is not
    // reliably reported to the sender, so an absent server can look like a silent one. The Java
    // ping runs under limits.other, on top of the time already spent.
    if (ping.outcome.kind == ProbeOutcome::refused || ping.outcome.kind == ProbeOutcome::silent) {
        const auto java = co_await ping_java(target, limits.other);
        if (java.status) {
            check.detail += "no Minecraft Bedrock server answers at " + where + ", but a Minecraft Java server " +
                            "answers on TCP there: set the tunnel's type to Minecraft Java on " + website() + ".";
            co_return check;
        }
    }
    check.detail += unanswered(ping.outcome, where, limits.answer,
                               "Start the Bedrock server, or set the tunnel's local port to the server-port in its "
                               "server.properties (19132 unless changed).");
    co_return check;
}

// Accepting a connection is all that a bare TCP probe can show, so even the ok text says what was
// not verified. with_udp changes only that wording; no datagram is sent for a tunnel of both
// kinds.
boost::asio::awaitable<Check> check_listener(Check check, LocalTarget target, GameLimits limits, bool with_udp) {
    const auto where = address_text(target);
    const auto probe = co_await probe_tcp_listener(target, limits.answer);
    if (probe.kind == ProbeOutcome::answered) {
        check.verdict = Check::ok;
        check.detail += "something accepts connections at " + where + " (" + ms(probe.took) + "); only the game's own " +
                        "client can tell whether it is the game's server" +
                        (with_udp ? ", and its UDP side cannot be checked without it." : ".");
        co_return check;
    }
    check.verdict = Check::problem;
    check.detail += unanswered(probe, where, limits.answer,
                               "Start the game server, or set the tunnel's local port to the one it listens on.");
    co_return check;
}

}  // namespace

boost::asio::awaitable<Check> check_tunnel(runner::TunnelDefinition definition, GameLimits limits) {
    // A problem until a step says otherwise, so the early returns for a blocked or refused tunnel
    // need only add their text. A tunnel without a name is titled by its id, such as "Tunnel 7".
    Check check{"tunnel:" + std::to_string(definition.id),
                definition.name.empty() ? "Tunnel " + std::to_string(definition.id) : "Tunnel \"" + definition.name + "\"",
                Check::problem, type_name(definition.type) + " at " + definition.local_ip + ":" +
                                    std::to_string(definition.local_port) + ": "};
    // Comes before the enabled test, so a tunnel that is both blocked and disabled is reported as
    // blocked. A block without a stated reason ends the sentence with a full stop.
    if (definition.blocked) {
        check.detail += "blocked on " + website() + (definition.blocked->empty() ? "." : ": " + *definition.blocked);
        co_return check;
    }
    if (!definition.enabled) {
        // Skipped rather than a problem, since being disabled is a setting and no probe was made.
        check.verdict = Check::skipped;
        check.detail += "disabled on " + website() + ", so nobody can join it. Enable it there to check it.";
        co_return check;
    }
    // Runs the definition through the planning step first, so one that it refuses gets that
    // message instead of a probe.
    const auto planned = runner::plan_launch(definition);
    if (const auto* refusal = std::get_if<runner::Refusal>(&planned)) {
        check.detail += refusal->message;
        co_return check;
    }
    // The settings may be taken from the variant only after a Refusal has been ruled out. The
    // address comes from the plan, the port straight from the definition.
    const LocalTarget target{*std::get<tunnel::TunnelSettings>(planned).local_ip, definition.local_port};
    if (definition.type == "minecraft-java") co_return co_await check_java(std::move(check), target, limits);
    if (definition.type == "minecraft-bedrock") co_return co_await check_bedrock(std::move(check), target, limits);
    if (definition.type == "udp") {
        check.verdict = Check::skipped;
        check.detail += "a UDP server cannot be checked without the game's own client.";
        co_return check;
    }
    // Whatever is left gets the TCP probe, "tcp" and "both" among them.
    co_return co_await check_listener(std::move(check), target, limits, definition.type == "both");
}

}  // namespace lumenrift::diagnose

/*
 * Registers the /dev/relays/ routes, through which a request changes a relay's settings or acts on
 * one of its connected agents. A POST passes through relay_route, which parses the body and finds
 * the relay by region, and then through an action that reads its own members. Actions on an agent
 * end in relay_action, which turns the relay's status into an answer and logs successes. The
 * handlers share one constant table of relays, so the set of regions is fixed once the routes are
 * added.
 */
#include "encoding/base64.hpp"
#include "json/read.hpp"
#include "log.hpp"
#include "service/routes.hpp"

#include <boost/json/object.hpp>

#include <array>
#include <string>
#include <string_view>

namespace lumenrift::devstack {

namespace http = boost::beast::http;

namespace {

// The relay named by the body's "region" and the agent token the action is for.
struct Target {
    std::shared_ptr<Relay> relay;
    std::string region;
    // Empty for routes that act on the whole relay.
    std::string token;
};

// Checks the region before the token. Whether an agent with that token is connected is not looked
// up here; the relay call made later decides that.
Checked<Target> find_target(const RelaysByRegion& relays, const boost::json::object& body, bool with_token) {
    const auto region = json::string_member(body, "region");
    if (!region) return missing_member("region", "text");
    const auto found = relays.find(std::string(*region));
    if (found == relays.end()) return not_found("No relay for region \"" + std::string(*region) + "\".");
    // The shared pointer is copied, so the target holds the relay itself and not a reference into
    // the table.
    Target target{found->second, found->first, {}};
    if (with_token) {
        const auto token = json::string_member(body, "token");
        if (!token) return missing_member("token", "text");
        target.token = std::string(*token);
    }
    return target;
}

// A relay action on one registered agent; the relay's refusal means no such agent.
AdminAnswer relay_action(const Target& target, const Status& done, const std::string& what) {
    // The relay call was made while the arguments were evaluated, so here it has already succeeded
    // or failed. Only a success is logged.
    if (!done) return not_found(done.error());
    log_line(what + " (relay " + target.region + ")");
    return boost::json::object{};
}

using Action = std::function<AdminAnswer(const boost::json::object& body, const Target& target)>;

// with_token must be true for an action that uses target.token; otherwise the action would run
// with an empty token.
Route relay_route(std::string path, std::shared_ptr<const RelaysByRegion> relays, bool with_token, Action action) {
    return admin_route(http::verb::post, std::move(path),
                       [relays, with_token, action = std::move(action)](const HttpRequest& request,
                                                                        const boost::urls::url_view&) -> AdminAnswer {
                           const auto body = body_object(request);
                           if (!body) return malformed_body();
                           const auto target = find_target(*relays, *body, with_token);
                           if (const auto* refusal = std::get_if<Refusal>(&target)) return *refusal;
                           // The body is handed on because each action reads further members from
                           // it. Body and target are locals, so an action must not keep references
                           // to them.
                           return action(*body, std::get<Target>(target));
                       });
}

AdminAnswer send(const boost::json::object& body, const Target& target) {
    // Text wins when both members are given. A "text" that is not a string counts as absent, and
    // "binary" is tried next.
    if (const auto text = json::string_member(body, "text"))
        return relay_action(target, target.relay->send_text(target.token, std::string(*text)), "text frame injected");
    if (const auto encoded = json::string_member(body, "binary")) {
        auto bytes = encoding::base64_decode(*encoded);
        // Decoding comes before the relay call, so bad base64 is answered as a bad request and no
        // frame is sent.
        if (!bytes) return bad_request("\"binary\" must be standard base64 with padding.");
        return relay_action(target, target.relay->send_binary(target.token, std::move(*bytes)), "binary frame injected");
    }
    return bad_request("The body must carry \"text\" or \"binary\".");
}

}  // namespace

void add_admin_relay_routes(Routes& routes, RelaysByRegion relays_by_region) {
    // Moved into one shared constant object, so that the handlers copy a pointer and not the
    // table, and can read it without a lock.
    const auto relays = std::make_shared<const RelaysByRegion>(std::move(relays_by_region));

    routes.push_back(admin_route(http::verb::get, "/dev/relays/agents", [relays](const HttpRequest&, const boost::urls::url_view&) -> AdminAnswer {
        // The JSON object keeps insertion order, which is what makes the order of the two loops
        // visible in the answer.
        boost::json::object answer;
        // The usual regions first, in the order of the region table.
        for (const std::string_view region : std::array<std::string_view, 3>{"in", "eu", "la"})
            if (const auto found = relays->find(std::string(region)); found != relays->end())
                answer[region] = found->second->agents();
        // Adds the remaining regions; the contains test skips those already answered. With relays
        // for "eu", "in" and "x", the answer lists in, eu, x.
        for (const auto& [region, relay] : *relays)
            if (!answer.contains(region)) answer[region] = relay->agents();
        return answer;
    }));

    routes.push_back(relay_route("/dev/relays/rank", relays, false, [](const boost::json::object& body, const Target& target) -> AdminAnswer {
        const auto rank = json::string_member(body, "rank");
        if (!rank) return missing_member("rank", "text");
        // The agent takes any other rank for a malformed frame.
        if (*rank != "free" && *rank != "supporter" && *rank != "supporter_plus")
            return bad_request("rank is free, supporter or supporter_plus.");
        // Applies to the relay as a whole, so no token is asked for.
        target.relay->set_rank(std::string(*rank));
        log_line("relay " + target.region + " reports rank " + std::string(*rank));
        return boost::json::object{};
    }));

    routes.push_back(relay_route("/dev/relays/addresses", relays, false, [](const boost::json::object& body, const Target& target) -> AdminAnswer {
        const auto sent = json::bool_member(body, "sent");
        if (!sent) return missing_member("sent", "true or false");
        target.relay->set_player_addresses(*sent);
        log_line("relay " + target.region + (*sent ? " sends" : " leaves out") + " players' addresses");
        return boost::json::object{};
    }));

    // send checks the rest of the body itself, since either of two members will do.
    routes.push_back(relay_route("/dev/relays/send", relays, true, send));

    routes.push_back(relay_route("/dev/relays/close", relays, true, [](const boost::json::object&, const Target& target) {
        return relay_action(target, target.relay->close_agent(target.token), "agent WebSocket closed");
    }));

    routes.push_back(relay_route("/dev/relays/stall", relays, true, [](const boost::json::object& body, const Target& target) -> AdminAnswer {
        // Required even to resume: leaving it out is refused and not taken as false.
        const auto stalled = json::bool_member(body, "stalled");
        if (!stalled) return missing_member("stalled", "true or false");
        return relay_action(target, target.relay->set_stalled(target.token, *stalled),
                            *stalled ? "agent reading stalled" : "agent reading resumed");
    }));
}

}  // namespace lumenrift::devstack

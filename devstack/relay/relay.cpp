/*
 * Puts the relay behind an HTTP handler and a set of control calls. A WebSocket upgrade on /ws
 * becomes an agent session, while plain requests can only ask for the status. The control calls
 * find a session by its token in the shared core and post to it, so the work itself happens later
 * on that session's executor.
 */
#include "relay/relay.hpp"

#include "relay/agent_session.hpp"
#include "relay/relay_core.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace lumenrift::devstack {

namespace http = boost::beast::http;

namespace {

// Without a '?' find() gives npos and substr() keeps the whole target; "/ws?a=1" becomes "/ws".
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

class RelayImpl final : public Relay {
public:
    explicit RelayImpl(RelayOptions options) : core_(std::make_shared<RelayCore>(std::move(options))) {}

    HttpHandler http_handler() override {
        HttpHandler handler;
        // The handlers capture the core rather than this object, so they stay usable after the
        // relay object is gone.
        handler.respond = [core = core_](const HttpRequest& request) {
            // The path is checked before the method: a POST to another path gets 404, one to
            // /api/status gets 405.
            if (path_of(request.target()) != "/api/status") return json_response(request, 404, R"({"error":"Not found."})");
            if (request.method() != http::verb::get) return json_response(request, 405, R"({"error":"Use GET."})");
            const boost::json::object status{{"status", "ok"}, {"region", core->options().region}};
            return json_response(request, 200, boost::json::serialize(status));
        };
        handler.upgrade = [core = core_](std::shared_ptr<WsConnection> ws, const HttpRequest& request) {
            if (path_of(request.target()) == "/ws") {
                // This shared pointer is a temporary, so what start() sets going has to keep the
                // session alive.
                std::make_shared<AgentSession>(std::move(ws), core)->start();
                return;
            }
            // An upgrade on any other path is only closed; the lambda holds the WebSocket until
            // that is done.
            boost::asio::co_spawn(ws->executor(), [ws]() { return ws->close(); }, boost::asio::detached);
        };
        return handler;
    }

    void set_rank(const std::string& rank) override { core_->set_rank(rank); }
    void set_player_addresses(bool sent) override { core_->set_player_addresses(sent); }

    boost::json::array agents() override {
        boost::json::array list;
        for (const auto& agent : core_->agents()) list.emplace_back(agent->summary());
        return list;
    }

    Status send_text(const std::string& token, std::string text) override {
        // Capturing by reference works because with_agent() runs the action before it returns.
        // Success means the text was posted, not that the agent has received it.
        return with_agent(token, [&](AgentSession& agent) { agent.post_text(std::move(text)); });
    }

    Status send_binary(const std::string& token, std::vector<std::uint8_t> bytes) override {
        return with_agent(token, [&](AgentSession& agent) { agent.post_binary(std::string(bytes.begin(), bytes.end())); });
    }

    Status close_agent(const std::string& token) override {
        return with_agent(token, [](AgentSession& agent) { agent.post_close(); });
    }

    Status set_stalled(const std::string& token, bool stalled) override {
        return with_agent(token, [&](AgentSession& agent) { agent.post_stalled(stalled); });
    }

private:
    // Runs `action` on the caller's thread, so it may only use what a session allows from any
    // thread. The local shared pointer keeps the session alive meanwhile, even if it ends.
    template <class Action>
    Status with_agent(const std::string& token, Action action) {
        const auto agent = core_->agent(token);
        if (!agent) return fail("No agent registered with that token is connected to relay " + core_->options().region + ".");
        action(*agent);
        return {};
    }

    std::shared_ptr<RelayCore> core_;
};

}  // namespace

std::shared_ptr<Relay> make_relay(boost::asio::io_context& context, RelayOptions options) {
    // Every agent runs on the strand of its own WebSocket, which the server made.
    (void)context;
    return std::make_shared<RelayImpl>(std::move(options));
}

}  // namespace lumenrift::devstack

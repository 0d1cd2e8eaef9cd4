/*
 * Takes TCP connections on an agent's public ports, with one coroutine per listener, and passes
 * each socket to the agent's players along with whether it came in on a Bedrock port. Closing the
 * acceptors ends the loops, but the listeners stay in their vector because the loops still refer
 * to its elements.
 */
#include "relay/agent_listeners.hpp"

#include "net/as_result.hpp"
#include "relay/agent_players.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <utility>

namespace lumenrift::devstack {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

constexpr auto accept_retry = 100ms;

}  // namespace

AgentListeners::AgentListeners(std::shared_ptr<AgentState> agent, std::shared_ptr<AgentPlayers> players)
    : agent_(std::move(agent)), players_(std::move(players)) {}

void AgentListeners::start(std::vector<Listener> listeners) {
    listeners_ = std::move(listeners);
    auto self = shared_from_this();
    // The lambda keeps self alive while the loop runs, and with it the acceptor that the loop uses
    // by reference.
    for (auto& listener : listeners_)
        asio::co_spawn(
            agent_->executor, [self, &listener] { return self->accept_loop(listener.acceptor, listener.bedrock); },
            LogEscape{agent_->relay});
}

void AgentListeners::close() {
    error_code ignored;
    for (auto& listener : listeners_) listener.acceptor.close(ignored);
}

asio::awaitable<void> AgentListeners::accept_loop(tcp::acceptor& acceptor, bool bedrock) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(as_result);
        // An accept that succeeded just before the ports closed arrives here without an error. The
        // ended flag catches it, and the socket closes as it goes out of scope.
        if (agent_->ended || ec == asio::error::operation_aborted) break;
        if (ec) {
            // Out of descriptors and the like: try again shortly rather than spin.
            agent_->log("cannot accept a player: " + ec.message());
            asio::steady_timer pause(agent_->executor, accept_retry);
            co_await pause.async_wait(as_result);
            continue;
        }
        players_->admit(std::move(socket), bedrock);
    }
}

}  // namespace lumenrift::devstack

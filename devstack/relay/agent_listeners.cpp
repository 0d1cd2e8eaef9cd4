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

void AgentListeners::start(tcp::acceptor java, std::optional<tcp::acceptor> bedrock) {
    java_ = std::move(java);
    bedrock_ = std::move(bedrock);
    auto self = shared_from_this();
    const auto spawn = [&](auto task) { asio::co_spawn(agent_->executor, std::move(task), LogEscape{agent_->relay}); };
    spawn([self] { return self->accept_loop(*self->java_, false); });
    if (bedrock_) spawn([self] { return self->accept_loop(*self->bedrock_, true); });
}

void AgentListeners::close() {
    error_code ignored;
    if (java_) java_->close(ignored);
    if (bedrock_) bedrock_->close(ignored);
}

asio::awaitable<void> AgentListeners::accept_loop(tcp::acceptor& acceptor, bool bedrock) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(as_result);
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

#include "tunnel/connect_loop.hpp"

#include "runtime/task_end.hpp"
#include "runtime/wakeup.hpp"
#include "tunnel/relay_session.hpp"
#include "tunnel/relay_socket.hpp"
#include "tunnel/relay_url.hpp"
#include "tunnel/session_state.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <deque>
#include <exception>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumenrift::tunnel {

namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

class ConnectLoop {
public:
    ConnectLoop(std::shared_ptr<TunnelHandle> handle, TunnelSettings settings, TunnelTimings timings,
                asio::any_io_executor executor)
        : executor_(std::move(executor)),
          handle_(std::move(handle)),
          settings_(std::make_shared<const TunnelSettings>(std::move(settings))),
          timings_(timings),
          timer_(executor_),
          stop_found_(executor_),
          session_ended_(executor_),
          pool_(std::make_shared<BufferPool>()) {}

    // Returns once stopped and every session's players have ended; a fault
    // is told, and ends the run too. Then `commands` closes, which ends
    // take_commands: the handle may be on a new run's queue already.
    asio::awaitable<void> run(QueueSender<TunnelCommand> commands) {
        // Named: temporaries of a co_await expression have been destroyed
        // twice by some compilers.
        auto both = serve() && drain_sessions();
        co_await std::move(both);
        commands.close();
    }

    // The owner's commands: a present one goes to the relay while a session
    // runs (dropped otherwise: nothing can carry it there), an absent one or
    // the queue's end stops the tunnel.
    asio::awaitable<void> take_commands(QueueReceiver<TunnelCommand> commands) {
        for (;;) {
            auto next = co_await commands.async_pop(asio::use_awaitable);
            if (!next || !next->has_value()) break;
            if (live_ && !live_->ended) live_->send_text(boost::json::serialize(**next));
        }
        stopped_ = true;
        if (live_) live_->end_for(SessionEndReason::stop);
        stop_found_.notify();
    }

private:
    asio::awaitable<void> serve() {
        try {
            co_await connect_and_serve();
        } catch (...) {
            handle_->emit(event::Log{runtime::fault_line("the tunnel's connection loop", std::current_exception())});
        }
        finish();
        serving_done_ = true;
        session_ended_.notify();
    }

    // Ended sessions, one after the other, until their closed players'
    // local writers are done: the next session does not wait for them. Once
    // the tunnel has stopped they get what the relay's goodbye gets, the
    // close limit, then what they still hold is dropped.
    asio::awaitable<void> drain_sessions() {
        for (;;) {
            if (!draining_.empty()) {
                const auto session = std::move(draining_.front());
                draining_.pop_front();
                // Named: see run.
                auto ended = session->peers_ended();
                auto cut = let_go_after_stop(*session);
                auto either = std::move(ended) || std::move(cut);
                co_await std::move(either);
                co_await session->peers_ended();
                continue;
            }
            if (serving_done_) co_return;
            co_await session_ended_.wait();
        }
    }

    // Returns when cancelled, or once the close limit after the stop has let
    // the session's lingering players go.
    asio::awaitable<void> let_go_after_stop(SessionState& session) {
        const auto state = co_await asio::this_coro::cancellation_state;
        while (!serving_done_ && !cancelled(state)) co_await session_ended_.wait();
        if (cancelled(state)) co_return;
        asio::steady_timer limit(executor_, timings_.close_limit);
        boost::system::error_code ec;
        co_await limit.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) session.local.let_lingering_go();
    }

    struct Attempt {
        std::shared_ptr<RelaySocket> socket;  // set when connected
        std::optional<std::string> error;     // set when it failed; neither: out of time
        bool stop = false;
    };

    asio::awaitable<void> connect_and_serve() {
        std::size_t index = 0;
        unsigned backoff = backoff_first;
        const auto& urls = settings_->relay_urls;
        for (;;) {
            const auto& url = urls[index];
            const bool more = index + 1 < urls.size();
            handle_->emit(event::State{"connecting"});
            handle_->emit(event::Log{"Connecting to " + url + "…"});

            const auto attempt = co_await connect(url, more ? timings_.failover_connect_limit : timings_.last_connect_limit);
            if (attempt.stop) co_return;
            bool session_held = false;
            if (attempt.socket) {
                session_held = true;
                // Named, not a temporary of the co_await expression: those
                // have been destroyed twice by some compilers.
                SessionContext context{handle_,        settings_, timings_, *attempt.socket, executor_, pool_,
                                       live_,          stopped_,
                                       [this](const SessionEnd& end) {
                                           if (!end.reconnect) finish();
                                       }};
                auto ended = co_await run_session(std::move(context));
                draining_.push_back(std::move(ended.draining));
                session_ended_.notify();
                if (!ended.reconnect) co_return;
                // Registered again: the next wait starts from the shortest.
                if (ended.registered) backoff = backoff_first;
            } else if (attempt.error) {
                handle_->emit(event::Log{"Socket error: " + *attempt.error});
            }
            if (handle_->stop_requested || stopped_) co_return;
            handle_->online = false;
            handle_->public_bedrock_port = 0;

            if (!session_held && more) {
                ++index;
                handle_->emit(event::Log{"Could not reach " + url + ", trying " + urls[index] + "…"});
                continue;
            }
            index = 0;
            handle_->emit(event::State{"reconnecting"});
            handle_->emit(event::Log{"Disconnected. Reconnecting in " + std::to_string(backoff) + "s…"});
            timer_.expires_after(timings_.backoff_unit * backoff);
            // Named, as above.
            auto waited_out = wait_timer();
            auto stop = wait_for_stop();
            auto backoff_or_stop = std::move(waited_out) || std::move(stop);
            const auto waited = co_await std::move(backoff_or_stop);
            if (waited.index() == 1 || stopped_) co_return;
            backoff = std::min(backoff * 2, backoff_max);
        }
    }

    // The opening, the connect limit and a stop race; the losers are cancelled.
    asio::awaitable<Attempt> connect(const std::string& url, std::chrono::milliseconds limit) {
        auto endpoint = relay_endpoint(websocket_url(url));
        if (!endpoint) co_return Attempt{nullptr, endpoint.error(), false};
        auto socket = make_relay_socket(executor_, endpoint->tls, settings_->ca_file);
        timer_.expires_after(limit);
        // Named: see connect_and_serve.
        auto opened = socket->open(*endpoint);
        auto out_of_time = drop_on_time_out(*socket);
        auto stop = drop_on_stop(*socket);
        auto race = std::move(opened) || std::move(out_of_time) || std::move(stop);
        auto outcome = co_await std::move(race);
        if (auto* opened = std::get_if<0>(&outcome)) {
            if (opened->ok()) co_return Attempt{std::move(socket), std::nullopt, false};
            co_return Attempt{nullptr, opened->error(), false};
        }
        co_return Attempt{nullptr, std::nullopt, outcome.index() == 2};
    }

    // A limit or a stop that comes first drops the opening connection; one
    // cancelled leaves it be.
    asio::awaitable<void> drop_on_time_out(RelaySocket& socket) {
        boost::system::error_code ec;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) socket.abort();
    }
    asio::awaitable<void> drop_on_stop(RelaySocket& socket) {
        co_await wait_for_stop();
        if (stopped_) socket.abort();
    }

    // Returns when the timer expires, or when cancelled.
    asio::awaitable<void> wait_timer() {
        boost::system::error_code ec;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }

    // Returns once the owner stopped the tunnel, or when cancelled.
    asio::awaitable<void> wait_for_stop() {
        const auto state = co_await asio::this_coro::cancellation_state;
        while (!stopped_ && !cancelled(state)) co_await stop_found_.wait();
    }

    // Once per run: the handle may run again as soon as the stop events are out.
    void finish() {
        if (std::exchange(finished_, true)) return;
        timer_.cancel();
        finish_tunnel(*handle_);
    }

    // The tunnel's executor, serial: the relay connection, the session and
    // every player and datagram peer run here.
    asio::any_io_executor executor_;
    std::shared_ptr<TunnelHandle> handle_;
    const std::shared_ptr<const TunnelSettings> settings_;
    const TunnelTimings timings_;
    asio::steady_timer timer_;
    bool stopped_ = false;
    runtime::Wakeup stop_found_;
    SessionState* live_ = nullptr;  // the session while it runs
    std::deque<std::unique_ptr<SessionState>> draining_;
    runtime::Wakeup session_ended_;
    bool serving_done_ = false;
    bool finished_ = false;
    // Kept across sessions: buffers freed by one are taken by the next.
    std::shared_ptr<BufferPool> pool_;
};

asio::awaitable<void> run_tunnel_task(std::shared_ptr<TunnelHandle> handle, TunnelSettings settings,
                                      TunnelTimings timings, QueueEnds<TunnelCommand> commands) {
    ConnectLoop loop(std::move(handle), std::move(settings), timings, co_await asio::this_coro::executor);
    // Named: temporaries of a co_await expression have been destroyed twice
    // by some compilers.
    auto both = loop.run(std::move(commands.sender)) && loop.take_commands(std::move(commands.receiver));
    co_await std::move(both);
}

asio::awaitable<void> nothing_to_run() { co_return; }

}  // namespace

asio::awaitable<void> run_tunnel(std::shared_ptr<TunnelHandle> handle, TunnelSettings settings, TunnelTimings timings) {
    if (settings.relay_urls.empty()) settings.relay_urls.emplace_back();
    for (const auto& url : settings.relay_urls) {
        if (const auto checked = check_relay_url(url); !checked) {
            handle->emit(event::RelayError{checked.error()});
            handle->running = true;
            finish_tunnel(*handle);
            return nothing_to_run();
        }
    }
    handle->running = true;
    handle->stop_requested = false;
    handle->set_rank(std::nullopt);
    if (settings.proxy_protocol != ProxyProtocol::off)
        handle->emit(event::Log{"Players' addresses go to the local server with the PROXY protocol " +
                                std::string(proxy_protocol_name(settings.proxy_protocol)) + "."});
    auto commands = make_queue<TunnelCommand>();
    // The run keeps a sender too, to close the queue when it ends.
    handle->replace_command_sender(commands.sender);
    return run_tunnel_task(std::move(handle), std::move(settings), timings, std::move(commands));
}

}  // namespace lumenrift::tunnel

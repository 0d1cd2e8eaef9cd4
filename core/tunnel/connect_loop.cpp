#include "tunnel/connect_loop.hpp"

#include "runtime/connection_executor.hpp"
#include "tunnel/relay_session.hpp"
#include "tunnel/relay_socket.hpp"
#include "tunnel/relay_url.hpp"
#include "tunnel/tunnel_input.hpp"
#include "tunnel/tunnel_task_end.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumenrift::tunnel {

namespace {

namespace asio = boost::asio;

// Owner commands, moved into the inbox. Ends with the tunnel: every way a
// tunnel ends goes through an absent command or the queue closing.
asio::awaitable<void> forward_commands(QueueReceiver<TunnelCommand> commands, QueueSender<TunnelInput> inbox) {
    for (;;) {
        auto next = co_await commands.async_pop(asio::use_awaitable);
        if (!next) {
            inbox.push(input::Command{std::nullopt, true});
            co_return;
        }
        const bool last = !next->has_value();
        inbox.push(input::Command{std::move(*next), false});
        if (last) co_return;
    }
}

asio::awaitable<void> open_socket(std::shared_ptr<RelaySocket> socket, RelayEndpoint endpoint,
                                  QueueSender<TunnelInput> inbox, std::uint64_t tag) {
    auto outcome = co_await socket->open(endpoint);
    inbox.push(input::AttemptDone{tag, std::move(outcome)});
}

enum class Waited { attempt_done, timer_fired, stop };

class ConnectLoop {
public:
    ConnectLoop(std::shared_ptr<TunnelHandle> handle, TunnelSettings settings, TunnelTimings timings,
                QueueEnds<TunnelInput> inbox, asio::any_io_executor executor)
        : executor_(std::move(executor)),
          handle_(std::move(handle)),
          settings_(std::make_shared<const TunnelSettings>(std::move(settings))),
          timings_(timings),
          inbox_(std::move(inbox.receiver)),
          inbox_sender_(std::move(inbox.sender)),
          timer_(executor_),
          pool_(std::make_shared<BufferPool>()) {}

    asio::awaitable<void> run() {
        std::size_t index = 0;
        unsigned backoff = backoff_first;
        const auto& urls = settings_->relay_urls;
        for (;;) {
            const auto& url = urls[index];
            const bool more = index + 1 < urls.size();
            handle_->emit(event::State{"connecting"});
            handle_->emit(event::Log{"Connecting to " + url + "…"});

            const auto attempt = co_await connect(url, more ? timings_.failover_connect_limit : timings_.last_connect_limit);
            if (attempt.stop) co_return finish();
            bool session_held = false;
            if (attempt.socket) {
                session_held = true;
                // Named, not a temporary of the co_await expression: those
                // have been destroyed twice by some compilers.
                SessionContext context{handle_,        settings_, timings_, attempt.socket, inbox_,
                                       inbox_sender_,  ++tag_,    executor_, pool_};
                const auto ended = co_await run_session(std::move(context));
                if (!ended.reconnect) co_return finish();
                // Registered again: the next wait starts from the shortest.
                if (ended.registered) backoff = backoff_first;
            } else if (attempt.error) {
                handle_->emit(event::Log{"Socket error: " + *attempt.error});
            }
            if (handle_->stop_requested) co_return finish();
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
            arm_timer(timings_.backoff_unit * backoff);
            if (co_await wait(tag_) == Waited::stop) co_return finish();
            backoff = std::min(backoff * 2, backoff_max);
        }
    }

private:
    struct Attempt {
        std::shared_ptr<RelaySocket> socket;  // set when connected
        std::optional<std::string> error;     // set when it failed; neither: out of time
        bool stop = false;
    };

    asio::awaitable<Attempt> connect(const std::string& url, std::chrono::milliseconds limit) {
        auto endpoint = relay_endpoint(websocket_url(url));
        if (!endpoint) co_return Attempt{nullptr, endpoint.error(), false};
        auto socket = make_relay_socket(executor_, endpoint->tls, settings_->ca_file);
        arm_timer(limit);
        asio::co_spawn(executor_, open_socket(socket, std::move(*endpoint), inbox_sender_, tag_),
                       tunnel_task_end(handle_, "the relay connection's opening"));
        const auto waited = co_await wait(tag_);
        if (waited == Waited::attempt_done) {
            timer_.cancel();
            if (last_outcome_.ok()) co_return Attempt{std::move(socket), std::nullopt, false};
            co_return Attempt{nullptr, last_outcome_.error(), false};
        }
        socket->abort();
        co_return Attempt{nullptr, std::nullopt, waited == Waited::stop};
    }

    // Items of older tags are dropped; a present command is dropped too,
    // since nothing can carry it to the relay now.
    asio::awaitable<Waited> wait(std::uint64_t tag) {
        for (;;) {
            auto next = co_await inbox_.async_pop(asio::use_awaitable);
            if (!next) co_return Waited::stop;
            if (auto* command = std::get_if<input::Command>(&*next)) {
                if (command->closed || !command->command) co_return Waited::stop;
            } else if (auto* done = std::get_if<input::AttemptDone>(&*next); done && done->tag == tag) {
                last_outcome_ = std::move(done->outcome);
                co_return Waited::attempt_done;
            } else if (auto* fired = std::get_if<input::TimerFired>(&*next); fired && fired->tag == tag) {
                co_return Waited::timer_fired;
            }
        }
    }

    void arm_timer(std::chrono::milliseconds after) {
        ++tag_;
        timer_.expires_after(after);
        timer_.async_wait([inbox = inbox_sender_, tag = tag_](boost::system::error_code ec) {
            if (!ec) inbox.push(input::TimerFired{tag});
        });
    }

    void finish() {
        timer_.cancel();
        finish_tunnel(*handle_);
    }

    // The tunnel's executor, serial: the relay connection, the session and
    // every player and datagram peer run here.
    asio::any_io_executor executor_;
    std::shared_ptr<TunnelHandle> handle_;
    const std::shared_ptr<const TunnelSettings> settings_;
    const TunnelTimings timings_;
    QueueReceiver<TunnelInput> inbox_;
    QueueSender<TunnelInput> inbox_sender_;
    asio::steady_timer timer_;
    std::uint64_t tag_ = 0;
    Status last_outcome_;
    // Kept across sessions: buffers freed by one are taken by the next.
    std::shared_ptr<BufferPool> pool_;
};

}  // namespace

void start_tunnel(std::shared_ptr<TunnelHandle> handle, TunnelSettings settings,
                  const boost::asio::any_io_executor& executor, TunnelTimings timings) {
    if (settings.relay_urls.empty()) settings.relay_urls.emplace_back();
    for (const auto& url : settings.relay_urls) {
        if (const auto checked = check_relay_url(url); !checked) {
            handle->emit(event::RelayError{checked.error()});
            handle->running = true;
            finish_tunnel(*handle);
            return;
        }
    }
    handle->running = true;
    handle->stop_requested = false;
    handle->set_rank(std::nullopt);
    if (settings.proxy_protocol != ProxyProtocol::off)
        handle->emit(event::Log{"Players' addresses go to the local server with the PROXY protocol " +
                                std::string(proxy_protocol_name(settings.proxy_protocol)) + "."});
    auto commands = make_queue<TunnelCommand>();
    handle->replace_command_sender(std::move(commands.sender));

    // One thread of control for the whole tunnel; tunnels take the worker
    // contexts in turn.
    auto tunnel_executor = runtime::connection_executor(executor);
    auto inbox = make_queue<TunnelInput>();
    auto inbox_sender = inbox.sender;
    asio::co_spawn(tunnel_executor, forward_commands(std::move(commands.receiver), std::move(inbox_sender)),
                   tunnel_task_end(handle, "the tunnel's commands"));
    // The loop is what ends a tunnel: when it fails itself, the tunnel ends here.
    const runtime::TaskEnd loop_end("the tunnel's connection loop", [handle](std::string line) {
        handle->emit(event::Log{std::move(line)});
        finish_tunnel(*handle);
    });
    auto loop = std::make_shared<ConnectLoop>(handle, std::move(settings), timings, std::move(inbox), tunnel_executor);
    asio::co_spawn(tunnel_executor, [loop]() -> asio::awaitable<void> { co_await loop->run(); }, loop_end);
}

}  // namespace lumenrift::tunnel

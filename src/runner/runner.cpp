#include "runner/runner.hpp"

#include "cloud/service_request.hpp"
#include "http/request_cancel.hpp"
#include "platform/interrupt.hpp"
#include "regions/resolved_region.hpp"
#include "runtime/blocking_pool.hpp"
#include "runner/launch_plan.hpp"
#include "runner/reconcile_plan.hpp"
#include "runner/runner_message.hpp"
#include "runner/status_table.hpp"
#include "runtime/queue_room.hpp"
#include "runtime/task_end.hpp"
#include "runtime/task_group.hpp"
#include "settings/settings.hpp"
#include "share/event_stream.hpp"
#include "share/server_folder.hpp"
#include "sync/periodic_tick.hpp"
#include "state/state_path.hpp"
#include "tunnel/connect_loop.hpp"
#include "tunnel/tunnel_handle.hpp"
#include "tunnel/tunnel_limits.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <map>
#include <memory>

namespace lumenrift::runner {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Puts every event of one tunnel on the runner's inbox until the tunnel's
// events end or the runner stops listening to this launch. While the inbox
// is full the tunnel's own queue fills, and the tunnel then reads its relay
// no further.
asio::awaitable<void> forward_events(QueueReceiver<tunnel::TunnelEvent> events, QueueSender<RunnerMessage> inbox,
                                     std::string play_host, std::uint64_t id, std::uint64_t launch,
                                     std::shared_ptr<std::atomic<bool>> cancelled) {
    for (;;) {
        co_await runtime::wait_for_room(inbox, tunnel::event_backlog_limit);
        auto event = co_await events.async_pop(asio::use_awaitable);
        if (!event || *cancelled) co_return;
        if (!inbox.push(message::TunnelStatus{play_host, std::move(*event), id, launch})) co_return;
    }
}

// The definition is the one the tunnel was started with, which the next list is compared against.
// The flag is shared with the forwarder, which can outlive this entry.
struct RunningTunnel {
    TunnelDefinition definition;
    std::shared_ptr<tunnel::TunnelHandle> handle;
    std::shared_ptr<std::atomic<bool>> forwarder_cancelled;
    std::uint64_t launch = 0;
};

class Runner {
public:
    Runner(std::string agent_key, std::filesystem::path data_folder, asio::thread_pool& pool,
           runtime::ConnectionPlacer& tunnels, RunnerTimings timings, asio::any_io_executor executor)
        : agent_key_(std::move(agent_key)),
          data_folder_(std::move(data_folder)),
          pool_(pool),
          tunnels_(tunnels),
          timings_(timings),
          executor_(std::move(executor)) {}

    asio::awaitable<Status> run() {
        auto inbox = make_queue<RunnerMessage>();
        inbox_ = inbox.sender;
        const auto sync = std::make_shared<SyncControl>(executor_);
        helpers_.spawn(executor_, run_sync_loop(sync_request_for(agent_key_, requests_), pool_, sync, inbox.sender, timings_.sync),
                       task_end("the sync loop"));

        // On a strand of its own, so that cancelling it at the end is safe.
        auto ticker = std::make_shared<asio::steady_timer>(asio::make_strand(executor_));
        helpers_.spawn(ticker->get_executor(), tick_into<message::ReportTick>(ticker, timings_.report_tick, inbox.sender),
                       task_end("the report timer"));
        last_report_ = Clock::now();
        // Ctrl+C goes before whatever waits in the inbox: from here on nothing
        // new starts, and requests in flight end at once.
        const platform::InterruptWatch interrupts(
            executor_, [executor = executor_, sync, stopping = stopping_, sender = inbox.sender, requests = requests_] {
                asio::post(executor, [sync, stopping, sender, requests] {
                    *stopping = true;
                    sync->end();
                    requests.cancel();
                    sender.push(message::Interrupted{});
                });
            });
        share::write_stdout_line("Agent running. Create tunnels on https://" + settings::current().website_host +
                                 ". Press Ctrl+C to stop.");

        Status outcome = fail(std::string(agent_removed_message));
        for (bool going = true; going;) {
            auto next = co_await inbox.receiver.async_pop(asio::use_awaitable);
            if (!next) break;
            // Counted whatever else happens: the runner awaits every run's end.
            if (auto* ended = std::get_if<message::TunnelEnded>(&*next)) {
                --tunnels_alive_;
                if (!ended->fault) continue;
                next.emplace(message::Fault{std::move(*ended->fault)});
            }
            if (*stopping_) next.emplace(message::Interrupted{});
            if (auto* update = std::get_if<message::SyncUpdate>(&*next)) {
                co_await reconcile(read_tunnel_definitions(update->answer));
            } else if (auto* status = std::get_if<message::TunnelStatus>(&*next)) {
                on_tunnel_event(*status);
            } else if (std::holds_alternative<message::ReportTick>(*next)) {
                on_report_tick();
            } else if (std::holds_alternative<message::Interrupted>(*next)) {
                while (!running_.empty()) stop_tunnel(running_.begin()->first);
                outcome = Status{};
                going = false;
            } else if (auto* fault = std::get_if<message::Fault>(&*next)) {
                while (!running_.empty()) stop_tunnel(running_.begin()->first);
                outcome = fail(std::move(fault->line));
                going = false;
            } else {
                // Removed: the tunnels end without a word, the command says why.
                for (auto& [id, entry] : running_) {
                    tunnel::request_stop(*entry.handle);
                    *entry.forwarder_cancelled = true;
                }
                running_.clear();
                going = false;
            }
        }
        sync->end();
        *stopping_ = true;
        asio::post(ticker->get_executor(), [ticker] { ticker->cancel(); });
        co_await await_tunnel_ends(inbox.receiver);
        co_await await_helpers(inbox.receiver);
        co_return outcome;
    }

private:
    // Every tunnel started has been asked to stop: their runs end by
    // themselves, the relays told goodbye.
    asio::awaitable<void> await_tunnel_ends(QueueReceiver<RunnerMessage>& inbox) {
        while (tunnels_alive_ > 0) {
            auto next = co_await inbox.async_pop(asio::use_awaitable);
            if (!next) break;  // the runner holds a sender; kept for safety
            if (std::holds_alternative<message::TunnelEnded>(*next)) --tunnels_alive_;
        }
    }

    // The sync loop, the timer, the forwarders and the reports: told to end
    // (no request waits any more, the inbox takes nothing more), then awaited.
    // What they still push is not looked at: the run has ended.
    asio::awaitable<void> await_helpers(QueueReceiver<RunnerMessage>& inbox) {
        requests_.cancel();
        inbox_.close();
        // Room for a forwarder waiting for it; then its tunnel's closed events end it.
        for (;;) {
            const auto next = co_await inbox.async_pop(asio::use_awaitable);
            if (!next) break;
        }
        inbox_ = {};
        co_await helpers_.wait();
    }

    // Works in three passes: the planned stops and starts, then the "off" and "blocked" states,
    // then the removal of entries the list no longer has. The removal must come last, because
    // stopping a deleted tunnel logs a line and so would create its status entry anew.
    asio::awaitable<void> reconcile(const std::vector<TunnelDefinition>& definitions) {
        // Done first, so that the lines logged below carry the new names.
        for (const auto& definition : definitions) names_[definition.id] = definition.name;
        std::map<std::uint64_t, TunnelDefinition> started_with;
        for (const auto& [id, entry] : running_) started_with.emplace(id, entry.definition);
        for (auto& action : plan_actions(started_with, definitions)) {
            // Checked for each action, since a launch suspends and Ctrl+C can come in between.
            // Tunnels already started are stopped by the main loop.
            if (*stopping_) co_return;
            if (const auto* stop = std::get_if<StopTunnel>(&action)) {
                stop_tunnel(stop->id);
            } else {
                co_await launch_tunnel(std::get<StartTunnel>(action).definition);
            }
        }
        for (const auto& definition : definitions) {
            if (!definition.blocked) {
                if (!definition.enabled) status_.set_state(definition.id, "off", std::nullopt);
                continue;
            }
            const auto* entry = status_.find(definition.id);
            // Says the reason once, not again with each new list that still has the tunnel
            // blocked.
            if (entry && entry->state == "blocked") continue;
            status_.set_state(definition.id, "blocked", std::nullopt);
            log_line(definition.id, *definition.blocked);
        }
        // Collected first and removed afterwards, because erasing an entry inside the loop over
        // the map would invalidate the iterator in use.
        std::vector<std::uint64_t> gone;
        for (const auto& [id, entry] : status_.entries()) {
            const bool listed = std::any_of(definitions.begin(), definitions.end(),
                                            [id = id](const TunnelDefinition& d) { return d.id == id; });
            if (!listed) gone.push_back(id);
        }
        for (const auto id : gone) status_.remove(id);
    }

    asio::awaitable<void> launch_tunnel(TunnelDefinition definition) {
        const auto id = definition.id;
        auto planned = plan_launch(definition);
        if (const auto* refusal = std::get_if<Refusal>(&planned)) {
            status_.set_state(id, "blocked", std::nullopt);
            log_line(id, refusal->message);
            co_return;
        }
        auto settings = std::get<tunnel::TunnelSettings>(std::move(planned));
        const auto folder = state::tunnel_folder(data_folder_, id);
        auto prepared = co_await runtime::run_blocking(pool_, [&folder] { return share::open_server_folder(folder); });
        if (*stopping_) co_return;
        if (!prepared.error.empty()) {
            status_.set_state(id, "error", std::nullopt);
            log_line(id, "Cannot write " + folder.string() + ": " + prepared.error);
            co_return;
        }
        settings.token = std::move(prepared.token);
        status_.set_state(id, "connecting", std::nullopt);
        log_line(id, "Starting: " + definition.local_ip + ":" + std::to_string(definition.local_port));

        const auto region =
            co_await regions::resolve_region_async(pool_, requests_, definition.region,
                                                                 std::move(prepared.saved.region));
        if (*stopping_) co_return;
        settings.relay_urls = region.relay_urls;

        auto created = tunnel::create_tunnel();
        // The run's end, faults included, comes back on the inbox: the
        // runner awaits every tunnel it started.
        ++tunnels_alive_;
        asio::co_spawn(tunnels_.next(), tunnel::run_tunnel(created.handle, std::move(settings), timings_.tunnel),
                       [inbox = inbox_](const std::exception_ptr& fault) {
                           std::optional<std::string> line;
                           if (fault) line = runtime::fault_line("a tunnel", fault);
                           inbox.push(message::TunnelEnded{std::move(line)});
                       });
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        const auto launch = ++launches_;
        helpers_.spawn(executor_,
                       forward_events(std::move(created.events), inbox_, region.play_host, id, launch, cancelled),
                       task_end("the forwarding of a tunnel's events"));
        running_.insert_or_assign(id, RunningTunnel{std::move(definition), created.handle, cancelled, launch});
    }

    // Does not wait for the engine to finish. With the entry erased, the engine's own Stopped
    // event finds no match later, so a wanted stop is not shown as an error. The state is left to
    // the caller.
    void stop_tunnel(std::uint64_t id) {
        const auto found = running_.find(id);
        if (found == running_.end()) return;
        auto entry = std::move(found->second);
        running_.erase(found);
        tunnel::request_stop(*entry.handle);
        *entry.forwarder_cancelled = true;
        log_line(id, "Stopped.");
    }

    void on_tunnel_event(const message::TunnelStatus& status) {
        const auto found = running_.find(status.id);
        // Events of a tunnel stopped since, or of an earlier start of this id.
        if (found == running_.end() || found->second.launch != status.launch) return;
        const auto id = status.id;
        // An event type without a branch here compiles and is ignored, as are State words other
        // than the two named.
        std::visit(
            [&](const auto& event) {
                using E = std::decay_t<decltype(event)>;
                if constexpr (std::is_same_v<E, tunnel::event::State>) {
                    if (event.word == "connecting" || event.word == "reconnecting")
                        status_.set_state(id, "connecting", std::nullopt);
                } else if constexpr (std::is_same_v<E, tunnel::event::Log> || std::is_same_v<E, tunnel::event::RelayError> ||
                                     std::is_same_v<E, tunnel::event::BedrockError>) {
                    log_line(id, event.text);
                } else if constexpr (std::is_same_v<E, tunnel::event::Online>) {
                    const auto address = status.play_host + ":" + std::to_string(event.public_port);
                    status_.set_state(id, "online", address);
                    log_line(id, "Online at " + address);
                } else if constexpr (std::is_same_v<E, tunnel::event::Notice>) {
                    if (!event.text.empty()) log_line(id, event.text);
                } else if constexpr (std::is_same_v<E, tunnel::event::Stopped>) {
                    // Only a stop the runner did not ask for gets here. With the entry gone, the
                    // next changed list starts the tunnel again if it is still wanted. `found` is
                    // invalid from here on.
                    running_.erase(id);
                    status_.set_state(id, "error", std::nullopt);
                    log_line(id, "The tunnel stopped.");
                }
            },
            status.event);
    }

    void on_report_tick() {
        const auto now = Clock::now();
        if (!report_due(status_.dirty(), last_report_, now, timings_.report_heartbeat)) return;
        last_report_ = now;
        helpers_.spawn(executor_, report(pool_, requests_, agent_key_, status_.take_report(), stopping_),
                       task_end("a status report"));
    }

    // Beside the runner, which does not wait for the service (only at its end). A failure is
    // said unless the runner has ended meanwhile: nothing follows its last line.
    static asio::awaitable<void> report(asio::thread_pool& pool, http::RequestCancel cancel, std::string key,
                                        boost::json::value body, std::shared_ptr<const bool> ended) {
        const auto answer = co_await runtime::run_blocking(pool, [&key, &body, &cancel] {
            return cloud::service_request("POST", "/api/agent/report", key, body, {}, cancel);
        });
        if (*ended) co_return;
        if (const auto* error = std::get_if<cloud::ServiceError>(&answer)) {
            if (const auto* text = std::get_if<cloud::service_error::Message>(error))
                share::write_stderr_line("Could not report to Lumenrift: " + text->text);
        }
    }

    // The end of one of the runner's own coroutines: a fault ends the run.
    runtime::TaskEnd task_end(std::string_view task) const {
        return runtime::TaskEnd(task, [inbox = inbox_](std::string line) { inbox.push(message::Fault{std::move(line)}); });
    }

    // The console line carries the tunnel's name, the reported one does not.
    void log_line(std::uint64_t id, std::string text) {
        const auto name = names_.find(id);
        share::write_stdout_line("[" + (name == names_.end() ? std::string("?") : name->second) + "] " + text);
        status_.add_line(id, std::move(text));
    }

    const std::string agent_key_;
    const std::filesystem::path data_folder_;
    asio::thread_pool& pool_;
    runtime::ConnectionPlacer& tunnels_;
    const RunnerTimings timings_;
    asio::any_io_executor executor_;
    QueueSender<RunnerMessage> inbox_;
    std::map<std::uint64_t, RunningTunnel> running_;
    std::map<std::uint64_t, std::string> names_;
    StatusTable status_;
    Clock::time_point last_report_;
    std::uint64_t launches_ = 0;
    std::size_t tunnels_alive_ = 0;  // started, and their runs not ended yet
    // Every request of the run (the sync loop's, region probes, reports):
    // Ctrl+C cancels them, and none is waited out once the run has ended.
    const http::RequestCancel requests_;
    const http::CancelAtScopeEnd requests_end_{requests_};
    // Set on Ctrl+C or at the end: nothing new starts, nothing more is said.
    const std::shared_ptr<bool> stopping_ = std::make_shared<bool>(false);
    // The runner's own tasks beside it (not the tunnels: their ends come on the inbox).
    runtime::TaskGroup helpers_{executor_};
};

}  // namespace

asio::awaitable<Status> run_runner(std::string agent_key, std::filesystem::path data_folder, asio::thread_pool& blocking_pool,
                                   runtime::ConnectionPlacer& tunnels, RunnerTimings timings) {
    Runner runner(std::move(agent_key), std::move(data_folder), blocking_pool, tunnels, timings,
                  co_await asio::this_coro::executor);
    co_return co_await runner.run();
}

}  // namespace lumenrift::runner

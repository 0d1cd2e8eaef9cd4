#include "share/tunnel_command.hpp"

#include "account/account.hpp"
#include "account/load_account.hpp"
#include "account/membership_gate.hpp"
#include "account/refresh.hpp"
#include "http/request_cancel.hpp"
#include "bedrock/bedrock_endpoint.hpp"
#include "platform/platform.hpp"
#include "regions/resolved_region.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/queue_room.hpp"
#include "settings/settings.hpp"
#include "share/address_names.hpp"
#include "share/event_stream.hpp"
#include "share/host_event.hpp"
#include "share/host_input.hpp"
#include "share/host_sign_in.hpp"
#include "share/input_line.hpp"
#include "share/input_reader.hpp"
#include "share/online_event.hpp"
#include "share/saved_address.hpp"
#include "share/server_folder.hpp"
#include "share/host_account.hpp"
#include "share/tunnel_event_line.hpp"
#include "sync/periodic_tick.hpp"
#include "tunnel/connect_loop.hpp"
#include "tunnel/tunnel_handle.hpp"
#include "tunnel/tunnel_limits.hpp"
#include "tunnel/tunnel_settings.hpp"
#include "version.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumenrift::share {

namespace {

namespace asio = boost::asio;

// Between asking the tunnel to stop and saying "stopped": time for the relay
// to hear the goodbye before the launcher ends the process.
constexpr std::chrono::milliseconds stop_wait{300};

constexpr std::string_view gate_refused_message =
    "Sign in with Discord and join the Lumenrift Discord server, then try again.";
constexpr std::string_view membership_lost_message = "Sharing stopped: the Discord membership could not be confirmed.";

// Puts the tunnel's events on the command's inbox until they end or the
// command stops listening.
// While the command's inbox is full the tunnel's own queue fills, and the
// tunnel then reads its relay no further.
asio::awaitable<void> forward_tunnel_events(QueueReceiver<tunnel::TunnelEvent> events, QueueSender<HostInput> inbox) {
    for (;;) {
        co_await runtime::wait_for_room(inbox, tunnel::event_backlog_limit);
        auto event = co_await events.async_pop(asio::use_awaitable);
        if (!event || !inbox.push(std::move(*event))) co_return;
    }
}

tunnel::TunnelSettings tunnel_settings(const TunnelOptions& options, const regions::ResolvedRegion& region,
                                       std::string token) {
    tunnel::TunnelSettings settings;
    settings.relay_urls = region.relay_urls;
    settings.token = std::move(token);
    settings.client = "agent/" + std::string(agent_version);
    settings.local_tcp_port = options.tcp_port;
    settings.local_udp_port = options.udp_port;
    if (options.minecraft_java) settings.local_bedrock_port = options.udp_port;
    settings.local_voice_port = options.voice_port;
    settings.voice_auto = false;
    settings.proxy_protocol = options.proxy_protocol;
    settings.ca_file = lumenrift::settings::current().ca_file.value_or(std::filesystem::path());
    return settings;
}

// The sharing itself, from a started tunnel to the orderly stop.
class Sharing {
public:
    // Members are initialised in declaration order, where region_ comes after scope_ and place_;
    // that order matters to anyone who turns the copy of `region` into a move.
    Sharing(TunnelOptions options, std::filesystem::path folder, std::string token, SavedAddress saved,
            regions::ResolvedRegion region, std::shared_ptr<account::Account> account, bool existing_install,
            asio::thread_pool& pool)
        : options_(std::move(options)),
          token_(std::move(token)),
          saved_(std::move(saved)),
          scope_{std::move(folder), region.code},
          place_{region.play_host, region.code},
          region_(region),
          account_(std::move(account)),
          existing_install_(existing_install),
          pool_(pool) {}

    // The tunnel runs on `tunnel_executor`, a worker context of its own.
    // Its own tasks join `tasks`, which the command awaits.
    asio::awaitable<Status> run(QueueReceiver<HostInput>& inbox, const QueueSender<HostInput>& to_inbox,
                                asio::any_io_executor tunnel_executor, runtime::TaskGroup& tasks) {
        const auto executor = co_await asio::this_coro::executor;
        auto created = tunnel::create_tunnel();
        handle_ = created.handle;
        // The run's end, faults included, comes back on the inbox: the
        // command awaits it before it returns.
        asio::co_spawn(tunnel_executor, tunnel::run_tunnel(handle_, tunnel_settings(options_, region_, token_)),
                       [to_inbox](const std::exception_ptr& fault) {
                           std::optional<std::string> line;
                           if (fault) line = runtime::fault_line("the tunnel", fault);
                           to_inbox.push(TunnelEnded{std::move(line)});
                       });
        bool tunnel_ended = false;
        tasks.spawn(executor, forward_tunnel_events(std::move(created.events), to_inbox),
                    command_task_end("the forwarding of the tunnel's events", to_inbox));
        // On a strand of its own, so that cancelling it at the end is safe.
        auto ticker = std::make_shared<asio::steady_timer>(asio::make_strand(executor));
        tasks.spawn(ticker->get_executor(), tick_into<RecheckTick>(ticker, settings::current().recheck_interval, to_inbox),
                    command_task_end("the membership recheck's timer", to_inbox));

        std::optional<std::string> fault;
        for (bool sharing = true; sharing;) {
            auto next = co_await inbox.async_pop(asio::use_awaitable);
            if (!next) break;  // cannot happen while `to_inbox` is held; stop all the same
            if (auto* input = std::get_if<InputLine>(&*next)) {
                sharing = on_input(*input);
            } else if (auto* event = std::get_if<tunnel::TunnelEvent>(&*next)) {
                sharing = co_await on_tunnel_event(*event);
            } else if (std::holds_alternative<RecheckTick>(*next)) {
                start_recheck(executor, to_inbox, tasks);
            } else if (const auto* checked = std::get_if<GateChecked>(&*next)) {
                sharing = on_gate_checked(checked->allowed);
            } else if (auto* ended = std::get_if<TunnelEnded>(&*next)) {
                // Its last events may still be on their way: the Stopped
                // event ends the sharing, a fault at once.
                tunnel_ended = true;
                if (ended->fault) {
                    fault = std::move(ended->fault);
                    sharing = false;
                }
            } else if (auto* failed = std::get_if<CommandFault>(&*next)) {
                fault = std::move(failed->line);
                sharing = false;
            }
        }

        // Stopping.
        if (handle_) tunnel::request_stop(*handle_);
        handle_.reset();
        online_ports_.reset();
        asio::post(ticker->get_executor(), [ticker] { ticker->cancel(); });
        if (!fault) {
            asio::steady_timer wait(executor, stop_wait);
            boost::system::error_code ignored;
            co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            emit_event(event::Status{"stopped"});
        }
        // The run ends by itself once stopped: the relay told goodbye, the
        // players' last bytes written.
        while (!tunnel_ended) {
            auto next = co_await inbox.async_pop(asio::use_awaitable);
            if (!next) break;
            if (auto* ended = std::get_if<TunnelEnded>(&*next)) {
                tunnel_ended = true;
                if (ended->fault && !fault) fault = std::move(ended->fault);
            }
        }
        if (fault) co_return fail(std::move(*fault));
        co_return Status{};
    }

private:
    // False when the line (or the end of input) asks to stop.
    bool on_input(const InputLine& input) {
        if (!input.line) {
            if (input.failure) emit_event(event::Error{*input.failure});
            return false;
        }
        const auto command = parse_input_line(*input.line, std::nullopt);
        if (std::holds_alternative<command::Stop>(command)) return false;
        std::optional<HostEvent> answer;
        if (const auto* claim = std::get_if<command::Claim>(&command)) {
            answer = on_claim(scope_, *handle_, claim->name);
        } else if (std::holds_alternative<command::Release>(command)) {
            answer = on_release(scope_, *handle_);
        } else if (const auto* refused = std::get_if<command::Message>(&command)) {
            answer = event::Error{refused->text};
        }
        if (answer) emit_event(*answer);
        return true;
    }

    // False when the tunnel has ended.
    asio::awaitable<bool> on_tunnel_event(const tunnel::TunnelEvent& event) {
        if (std::holds_alternative<tunnel::event::Stopped>(event)) {
            handle_.reset();  // it stopped by itself: nothing left to ask
            co_return false;
        }
        if (const auto line = tunnel_event_line(event, region_.play_host)) emit_event(*line);
        if (const auto* online = std::get_if<tunnel::event::Online>(&event)) {
            // Stored before the `online` line goes out below. The port is kept for a later start,
            // and a failure to store it is reported without ending the sharing.
            if (online->public_bedrock_port && options_.minecraft_java)
                co_await record_bedrock_endpoint(*online->public_bedrock_port);
            online_ports_ = PublicPorts{online->public_port, online->public_bedrock_port};
        } else if (const auto* name = std::get_if<tunnel::event::Name>(&event)) {
            co_await save_name(*name);
        }
        // Reached after any event but Stopped, as a Name event may have changed saved_. With port
        // 30000 and no saved name the line gives the play host and 30000; once a name in this
        // region is saved, the next call prints that address instead.
        if (const auto line = online_tracker_.update(online_ports_, place_, saved_)) emit_event(*line);
        co_return true;
    }

    // So that the Geyser arguments can advertise the address before the next
    // start. Already stored: nothing is written.
    asio::awaitable<void> record_bedrock_endpoint(std::uint16_t port) {
        const auto record = [&] {
            return bedrock::save_bedrock_endpoint(scope_.folder, options_.server, token_, region_.play_host, port);
        };
        if (const auto error = co_await runtime::run_blocking(pool_, record)) emit_event(event::Error{*error});
    }

    asio::awaitable<void> save_name(const tunnel::event::Name& name) {
        const auto save = [&] {
            auto line = on_name_event(scope_, name.name, name.address);
            // Written on a pool thread, yet without a lock: the loop waits for this result, and
            // nothing else touches saved_ meanwhile. Reading the file back keeps memory equal to
            // what the next start would load.
            saved_ = load_saved_address(scope_.folder);
            return line;
        };
        emit_event(co_await runtime::run_blocking(pool_, save));
    }

    // The service may take its time to answer; the launcher's lines and the
    // tunnel's events go on being handled meanwhile. One check at a time.
    void start_recheck(const asio::any_io_executor& executor, const QueueSender<HostInput>& to_inbox,
                       runtime::TaskGroup& tasks) {
        if (recheck_running_) return;
        recheck_running_ = true;
        tasks.spawn(executor, recheck(account_, existing_install_, to_inbox),
                    command_task_end("the membership recheck", to_inbox));
    }

    // Static, with its arguments by value: the loop does not await it, so it can still be running
    // when the Sharing object is gone.
    static asio::awaitable<void> recheck(std::shared_ptr<account::Account> account, bool existing_install,
                                         QueueSender<HostInput> to_inbox) {
        co_await account::refresh(account);
        // The verdict comes from the account as it stands after the refresh, and goes through the
        // inbox so that recheck_running_ is changed by the loop alone.
        to_inbox.push(GateChecked{account::evaluate_gate(*account, existing_install).allowed});
    }

    // False when the membership no longer lets this person share.
    bool on_gate_checked(bool allowed) {
        recheck_running_ = false;
        if (allowed) return true;
        emit_event(event::Error{std::string(membership_lost_message)});
        return false;
    }

    const TunnelOptions options_;
    const std::string token_;
    // Not const like its neighbours: save_name reloads it when a Name event arrives.
    SavedAddress saved_;
    const AddressScope scope_;
    const PublicPlace place_;
    const regions::ResolvedRegion region_;
    const std::shared_ptr<account::Account> account_;
    const bool existing_install_;
    // Borrowed from the caller, and used by the handlers for as long as run goes on.
    asio::thread_pool& pool_;

    std::shared_ptr<tunnel::TunnelHandle> handle_;  // none once the tunnel stopped by itself
    std::optional<PublicPorts> online_ports_;       // none until the relay confirmed the registration
    bool recheck_running_ = false;
    OnlineEventTracker online_tracker_;
};

// From the account loaded to the sharing's end. Every task it starts joins
// `tasks`.
asio::awaitable<Status> sign_in_and_share(std::filesystem::path data_folder, TunnelOptions options,
                                          asio::thread_pool& blocking_pool, runtime::ConnectionPlacer& tunnels,
                                          account::LoadedAccount loaded, QueueReceiver<HostInput>& inbox,
                                          const QueueSender<HostInput>& to_inbox, runtime::TaskGroup& tasks) {
    const bool existing_install = loaded.install.existing_install;
    const auto requests = loaded.account->setup.requests;
    if (!account::evaluate_gate(*loaded.account, existing_install).allowed) {
        const auto signed_in = co_await run_host_sign_in(loaded.account, inbox, to_inbox, tasks);
        if (!signed_in) co_return signed_in.failure();
        if (!*signed_in) co_return Status{};
        if (!account::evaluate_gate(*loaded.account, existing_install).allowed)
            co_return fail(std::string(gate_refused_message));
    }

    const auto folder = working_folder(data_folder, options);
    const auto prepare = [&folder] { return open_server_folder(folder); };
    auto prepared = co_await runtime::run_blocking(blocking_pool, prepare);
    if (!prepared.error.empty()) co_return fail("Cannot use " + platform::path_to_utf8(folder) + ": " + prepared.error);

    emit_event(event::Status{"connecting"});
    auto region = co_await regions::resolve_region_async(blocking_pool, requests, options.region, prepared.saved.region);

    Sharing sharing(std::move(options), folder, std::move(prepared.token), std::move(prepared.saved),
                    std::move(region), std::move(loaded.account), existing_install, blocking_pool);
    co_return co_await sharing.run(inbox, to_inbox, tunnels.next(), tasks);
}

}  // namespace

asio::awaitable<Status> run_tunnel_command(std::filesystem::path data_folder, TunnelOptions options,
                                           asio::thread_pool& blocking_pool, runtime::ConnectionPlacer& tunnels) {
    const auto executor = co_await asio::this_coro::executor;
    // One inbox for the launcher's lines, the sign-in, the tunnel and the
    // recheck, taken in arrival order.
    auto inbox = make_queue<HostInput>();
    runtime::TaskGroup tasks(executor);
    // Read until the command ends, however the input stands then.
    std::optional<InputReader> input(std::in_place);
    pump_input_lines(tasks, executor, input->take_lines(), inbox.sender);

    auto loaded = co_await load_host_account(data_folder, executor, blocking_pool);
    // The command's requests (the account's, the region's probes) end with it.
    const auto requests = loaded.account->setup.requests;
    const http::CancelAtScopeEnd requests_end(requests);

    auto outcome = co_await sign_in_and_share(std::move(data_folder), std::move(options), blocking_pool, tunnels,
                                              std::move(loaded), inbox.receiver, inbox.sender, tasks);
    // A sign-in or a recheck still asking the service, the reading: all end now.
    requests.cancel();
    input.reset();
    co_await end_command_tasks(tasks, inbox.sender, inbox.receiver);
    co_return outcome;
}

}  // namespace lumenrift::share

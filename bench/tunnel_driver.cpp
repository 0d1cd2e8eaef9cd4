// tunnel_driver: one tunnel of the relay engine in a process of its own, so
// that its memory and CPU can be measured apart from the relay and the load.
// Prints one line per tunnel event on standard output (and "frames binary"
// or "frames text" after "online"); SIGINT or SIGTERM
// stops the tunnel, and the program ends after its last event.
//
//   tunnel_driver --relay ws://127.0.0.1:PORT --token T --tcp-port N [--udp-port N] [--threads N]
//
// One worker thread per core, each with an io_context of its own, as the
// agent runs its tunnels; --threads changes the count, to see what the
// hand-offs between threads cost.

#include "event_line.hpp"
#include "platform/platform.hpp"
#include "port_arg.hpp"
#include "runtime/worker_contexts.hpp"
#include "tunnel/connect_loop.hpp"
#include "tunnel/tunnel_handle.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace asio = boost::asio;
using namespace lumenrift;

namespace {

constexpr const char* usage =
    "usage: tunnel_driver --relay ws://HOST:PORT --token TOKEN --tcp-port N [--udp-port N] [--threads N]";

struct DriverArgs {
    tunnel::TunnelSettings settings;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
};

Result<DriverArgs> parse_args(const std::vector<std::string>& args) {
    DriverArgs parsed;
    auto& settings = parsed.settings;
    settings.client = "agent/2.0.0";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& flag = args[i];
        if (i + 1 >= args.size()) return fail(usage);
        const auto& value = args[++i];
        if (flag == "--relay") {
            settings.relay_urls.push_back(value);
        } else if (flag == "--token") {
            settings.token = value;
        } else if (flag == "--tcp-port" || flag == "--udp-port") {
            const auto port = bench::parse_port(value, flag);
            if (!port) return port.failure();
            if (flag == "--tcp-port") settings.local_tcp_port = *port;
            else settings.local_udp_port = *port;
        } else if (flag == "--threads") {
            unsigned threads = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), threads);
            if (ec != std::errc() || end != value.data() + value.size() || threads == 0 || threads > 64)
                return fail("--threads takes a number from 1 to 64, not \"" + value + "\".");
            parsed.threads = threads;
        } else {
            return fail(usage);
        }
    }
    if (settings.relay_urls.empty() || settings.token.empty() || settings.local_tcp_port == 0) return fail(usage);
    return parsed;
}

// One line per event until the tunnel has stopped; 1 in `status` after a relay error.
asio::awaitable<void> print_events(QueueReceiver<tunnel::TunnelEvent> events,
                                   std::shared_ptr<tunnel::TunnelHandle> handle, int& status) {
    while (auto event = co_await events.async_pop(asio::use_awaitable)) {
        if (std::holds_alternative<tunnel::event::RelayError>(*event)) status = 1;
        std::printf("%s\n", bench::event_line(*event).c_str());
        // Which framing the relay agreed to, known by the time the tunnel is online.
        if (std::holds_alternative<tunnel::event::Online>(*event))
            std::printf("frames %s\n", handle->binary_frames ? "binary" : "text");
        std::fflush(stdout);
        if (std::holds_alternative<tunnel::event::Stopped>(*event)) co_return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    lumenrift::platform::prepare_process();
    auto args = parse_args(std::vector<std::string>(argv + 1, argv + argc));
    if (!args) {
        std::fprintf(stderr, "%s\n", args.error().c_str());
        return 2;
    }

    // The agent's own runtime: a context per thread, connections spread across them.
    runtime::WorkerContexts workers(args->threads);
    auto& context = workers.first();
    auto created = tunnel::create_tunnel();
    asio::signal_set signals(context, SIGINT, SIGTERM);
    signals.async_wait([handle = created.handle](const boost::system::error_code& ec, int) {
        if (!ec) tunnel::request_stop(*handle);
    });
    // The driver awaits the run's end before it goes.
    auto run = asio::co_spawn(workers.placer().next(), tunnel::run_tunnel(created.handle, std::move(args->settings)),
                              asio::use_future);
    int status = 0;
    asio::co_spawn(context, print_events(std::move(created.events), created.handle, status),
                   [&context, &status](std::exception_ptr error) {
                       if (error) status = 1;
                       context.stop();
                   });

    workers.start_threads();
    context.run();
    try {
        run.get();
    } catch (const std::exception&) {
        status = 1;
    }
    // The tunnel has ended; whatever is left (the signal wait) is abandoned.
    workers.stop();
    return status;
}

// lumenrift-devstack: one web service and three relays on 127.0.0.1 (or the
// address of --listen), for running and testing the agent on one machine.

#include "devstack_options.hpp"
#include "log.hpp"
#include "net/http_server.hpp"
#include "platform/platform.hpp"
#include "runtime/connection_executor.hpp"
#include "runtime/worker_contexts.hpp"
#include "relay/public_port.hpp"
#include "relay/relay.hpp"
#include "service/service_handler.hpp"
#include "service/service_state.hpp"
#include "tls/dev_tls.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace asio = boost::asio;
using namespace lumenrift;
using namespace lumenrift::devstack;

namespace {

struct RegionPorts {
    std::string code;
    std::vector<std::uint16_t> ports;  // "in" has two endpoints, like the real table
};

// Without a port base the answer is 0, which has the system pick a free port, and offset stays
// put. With one, each call takes the next number: a base of 9000 gives 9000, then 9001 and so on,
// so the order of the calls in main decides who gets which port.
std::uint16_t next_port(const DevstackOptions& options, int& offset) {
    return options.port_base ? static_cast<std::uint16_t>(*options.port_base + offset++) : 0;
}

}  // namespace

// Returns 2 for arguments that do not parse, 1 when TLS or a port cannot be set up, and 0 after
// SIGINT or SIGTERM. All set-up happens on this thread before it runs context, so requests are
// answered only once everything is in place.
int main(int argc, char** argv) {
    lumenrift::platform::prepare_process();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto options = parse_devstack_options(args);
    if (!options) {
        std::fprintf(stderr, "%s\n", options.error().c_str());
        return 2;
    }

    // Two worker threads, a context each; connections are spread across them.
    lumenrift::runtime::WorkerContexts workers(2);
    // Must come before context runs, because accept_loop asks connection_executor for a thread at
    // each accept.
    lumenrift::runtime::place_connections_on(workers.placer().executors());
    auto& context = workers.first();
    const std::string host = options->listen.to_string();
    std::shared_ptr<asio::ssl::context> tls;
    if (options->tls_dir) {
        // The certificate names the address the URLs name, as well.
        std::string server_names = dev_server_names;
        if (options->listen != asio::ip::address_v4::loopback()) server_names += ",IP:" + host;
        auto made = make_dev_tls(*options->tls_dir, server_names.c_str());
        if (!made) {
            std::fprintf(stderr, "%s\n", made.error().c_str());
            return 1;
        }
        tls = std::move(made).value();
    }
    const std::string http = tls ? "https" : "http";
    const std::string ws = tls ? "wss" : "ws";

    // With --only, one process holds the service and another the relays, on
    // the ports --port-base gives both: the relays can be killed and started
    // again while the service keeps what it knows.
    const bool run_service = options->part != DevstackPart::relays;
    // With DevstackPart::all both flags are true.
    const bool run_relays = options->part != DevstackPart::service;
    int offset = 0;
    auto names = std::make_shared<NameRegistry>();
    std::map<std::string, std::shared_ptr<Relay>> relays;
    boost::json::object regions;
    // The order of this table is part of the port numbering. With a base of 9000 the service has
    // 9000, "in" 9001 and 9002, "eu" 9003 and "la" 9004; reordering it would part two processes
    // that were started from different builds.
    const std::pair<const char*, int> layout[] = {{"in", 2}, {"eu", 1}, {"la", 1}};
    // Taken even when only the relays run, so that offset moves on and both processes count the
    // same relay ports.
    const std::uint16_t service_port_wanted = next_port(*options, offset);
    if (run_relays)
        for (const auto& [code, endpoints] : layout)
            relays[code] = make_relay(context, RelayOptions{code, host, names, options->listen});
    std::string relay_admin;
    for (const auto& [code, endpoints] : layout) {
        boost::json::array relay_urls, status_urls;
        for (int i = 0; i < endpoints; ++i) {
            // Starts as the wanted port and becomes the one really opened. With --only service
            // nothing listens here, and the number stands as it is, naming a port the relay
            // process opens.
            Result<std::uint16_t> port = next_port(*options, offset);
            if (run_relays) {
                // Both endpoints of "in" lead to the same relay, through a handler each.
                auto handler = relays[code]->http_handler();
                if (!run_service) handler = with_relay_admin(std::move(handler), relays);
                HttpServerOptions server{*port, tls};
                server.address = options->listen;
                port = start_http_server(context, server, std::move(handler));
            }
            if (!port) {
                std::fprintf(stderr, "%s\n", port.error().c_str());
                return 1;
            }
            const std::string authority = host + ":" + std::to_string(*port);
            relay_urls.emplace_back(ws + "://" + authority);
            status_urls.emplace_back(http + "://" + authority + "/api/status");
            // Keeps the first endpoint only, the first of "in".
            if (relay_admin.empty()) relay_admin = http + "://" + authority;
        }
        regions[code] = {{"relay_urls", relay_urls}, {"status_urls", status_urls}, {"play_host", host}};
    }

    boost::json::object first_line{{"regions", regions}};
    std::string serving;
    if (run_service) {
        auto state = std::make_shared<ServiceState>(options->auto_approve);
        HttpServerOptions server{service_port_wanted, tls};
        server.address = options->listen;
        auto service_port = start_http_server(context, server, make_service_handler(state, relays));
        if (!service_port) {
            std::fprintf(stderr, "%s\n", service_port.error().c_str());
            return 1;
        }
        const std::string website = host + ":" + std::to_string(*service_port);
        const std::string service = http + "://" + website;
        // The port may be known only after listening, so the base is set afterwards. The accept
        // loop is merely queued on context by then, so no request comes before it.
        state->set_public_base(service);
        first_line = {{"service", service}, {"website", website}, {"regions", regions}};
        serving = "serving " + service + (options->auto_approve ? " (links approved automatically)" : "");
    } else {
        // Where the /dev/relays/ routes are answered instead.
        first_line["admin"] = relay_admin;
        serving = "relays only, their admin routes at " + relay_admin;
    }
    // Whoever reads the first line may stop us at once: the signals are ours first.
    asio::signal_set signals(context, SIGINT, SIGTERM);
    // stop() makes context.run() return without waiting for open connections to finish.
    signals.async_wait([&](const boost::system::error_code&, int) {
        log_line("stopping");
        context.stop();
    });
    std::printf("%s\n", boost::json::serialize(first_line).c_str());
    // Standard output to a pipe is buffered in full, so without this a parent process waiting for
    // the line would not get it.
    std::fflush(stdout);
    log_line(serving);

    // The workers' threads start first, because context.run() keeps this thread until a signal
    // stops it.
    workers.start_threads();
    context.run();
    // Withdraws the executors registered at the start before their workers are stopped.
    lumenrift::runtime::place_connections_on({});
    workers.stop();
    return 0;
}

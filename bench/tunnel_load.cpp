// tunnel_load: one measurement through the tunnel's public port and the same
// straight to the local server (tunnel_servers), printed as table rows with
// the ratio of the two, since only a ratio measured in the same run means
// anything on a shared machine.
//
//   tunnel_load --direct PORT --tunnel PORT --run push|round-trips|players [--size N] [--count N]
//
// push: one player sends --size bytes (default 1 GiB) to the sink.
// round-trips: --count round trips (default 20000) of --size bytes (default 64).
// players: --count players (default 256) each echo --size bytes (default 4 MiB).

#include "load_runs.hpp"
#include "port_arg.hpp"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace lumenrift;
using namespace lumenrift::bench;

namespace {

constexpr const char* usage =
    "usage: tunnel_load --direct PORT --tunnel PORT --run push|round-trips|players [--size N] [--count N]";

struct Args {
    std::uint16_t direct = 0;
    std::uint16_t tunnel = 0;
    std::string run;
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> count;
};

Result<Args> parse_args(const std::vector<std::string>& words) {
    Args args;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& flag = words[i];
        if (i + 1 >= words.size()) return fail(usage);
        const auto& value = words[++i];
        if (flag == "--direct" || flag == "--tunnel") {
            const auto port = parse_port(value, flag);
            if (!port) return port.failure();
            (flag == "--direct" ? args.direct : args.tunnel) = *port;
        } else if (flag == "--size" || flag == "--count") {
            const auto number = parse_count(value, flag);
            if (!number) return number.failure();
            (flag == "--size" ? args.size : args.count) = *number;
        } else if (flag == "--run") {
            args.run = value;
        } else {
            return fail(usage);
        }
    }
    if (args.direct == 0 || args.tunnel == 0) return fail(usage);
    if (args.run != "push" && args.run != "round-trips" && args.run != "players")
        return fail("--run takes push, round-trips or players.");
    return args;
}

void row(const std::string& label, double direct, double tunnel) {
    std::printf("%-36s %12.4g %12.4g %14.3g\n", label.c_str(), direct, tunnel, tunnel / direct);
    std::fflush(stdout);
}

// Direct first, then through the tunnel; a failure names the path it happened on.
template <class T>
Result<std::pair<T, T>> both(const Args& args, const std::function<Result<T>(std::uint16_t)>& measure) {
    auto direct = measure(args.direct);
    if (!direct) return fail("direct: " + direct.error());
    auto tunnel = measure(args.tunnel);
    if (!tunnel) return fail("tunnel: " + tunnel.error());
    return std::pair<T, T>{*direct, *tunnel};
}

Status run(const Args& args) {
    constexpr double mib = 1024.0 * 1024.0;
    if (args.run == "push") {
        const auto bytes = args.size.value_or(std::uint64_t{1} << 30);
        const auto seconds = both<double>(args, [&](std::uint16_t port) { return measure_push(port, bytes); });
        if (!seconds) return seconds.failure();
        row("push " + std::to_string(bytes >> 20) + " MiB, one player: MiB/s", bytes / mib / seconds->first,
            bytes / mib / seconds->second);
        row("push " + std::to_string(bytes >> 20) + " MiB, one player: s", seconds->first, seconds->second);
    } else if (args.run == "round-trips") {
        const auto count = args.count.value_or(20'000);
        const auto size = args.size.value_or(64);
        const auto trips = both<RoundTrips>(args, [&](std::uint16_t port) { return measure_round_trips(port, count, size); });
        if (!trips) return trips.failure();
        const auto label = std::to_string(count) + " round trips of " + std::to_string(size) + " B";
        row(label + ": p50 us", trips->first.p50_us, trips->second.p50_us);
        row(label + ": p99 us", trips->first.p99_us, trips->second.p99_us);
    } else {
        const auto players = args.count.value_or(256);
        const auto size = args.size.value_or(std::uint64_t{4} << 20);
        const auto seconds =
            both<double>(args, [&](std::uint16_t port) { return measure_players(port, players, size); });
        if (!seconds) return seconds.failure();
        row(std::to_string(players) + " players echo " + std::to_string(size >> 20) + " MiB: s", seconds->first,
            seconds->second);
    }
    return Status{};
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = parse_args(std::vector<std::string>(argv + 1, argv + argc));
    if (!args) {
        std::fprintf(stderr, "%s\n", args.error().c_str());
        return 2;
    }
    if (const auto done = run(*args); !done) {
        std::fprintf(stderr, "tunnel_load %s: %s\n", args->run.c_str(), done.error().c_str());
        return 1;
    }
    return 0;
}

// path_load: one run of tunnel_load against a single port, for a harness that
// measures many paths in turn and compares them itself. Prints one JSON line.
//
//   path_load --port PORT --run round-trips [--count 20000] [--size 64]
//       {"p50_us":…,"p99_us":…}
//   path_load --port PORT --run players [--count 256] [--size 1048576]
//       {"seconds":…}   every byte of every player's echo compared

#include "load_runs.hpp"
#include "port_arg.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace lumenrift;
using namespace lumenrift::bench;

namespace {

constexpr const char* usage = "usage: path_load --port PORT --run round-trips|players [--count N] [--size N]";

struct Args {
    std::uint16_t port = 0;
    std::string run;
    std::uint64_t count = 0;
    std::uint64_t size = 0;
};

Result<Args> parse_args(const std::vector<std::string>& words) {
    Args args;
    for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
        const auto& flag = words[i];
        const auto& value = words[i + 1];
        if (flag == "--port") {
            const auto port = parse_port(value, flag);
            if (!port) return port.failure();
            args.port = *port;
        } else if (flag == "--run") {
            args.run = value;
        } else if (flag == "--count" || flag == "--size") {
            const auto number = parse_count(value, flag);
            if (!number) return number.failure();
            (flag == "--count" ? args.count : args.size) = *number;
        } else {
            return fail(usage);
        }
    }
    if (words.size() % 2 != 0 || args.port == 0 || (args.run != "round-trips" && args.run != "players"))
        return fail(usage);
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = parse_args(std::vector<std::string>(argv + 1, argv + argc));
    if (!args) {
        std::fprintf(stderr, "%s\n", args.error().c_str());
        return 2;
    }
    if (args->run == "round-trips") {
        const auto trips = measure_round_trips(args->port, args->count ? args->count : 20'000, args->size ? args->size : 64);
        if (!trips) {
            std::fprintf(stderr, "path_load round-trips: %s\n", trips.error().c_str());
            return 1;
        }
        std::printf("{\"p50_us\":%.3f,\"p99_us\":%.3f}\n", trips->p50_us, trips->p99_us);
    } else {
        const auto seconds =
            measure_players(args->port, args->count ? args->count : 256, args->size ? args->size : 1'048'576);
        if (!seconds) {
            std::fprintf(stderr, "path_load players: %s\n", seconds.error().c_str());
            return 1;
        }
        std::printf("{\"seconds\":%.6f}\n", *seconds);
    }
    return 0;
}

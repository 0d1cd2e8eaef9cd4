// soak_players: players through a tunnel's public port, each counted by how
// its connection ended, for bench/soak. Prints one JSON line of counts.
//
//   soak_players --port PORT --count N --size BYTES [--seconds LIMIT]
//       echo players (tunnel_servers' 'E'): each sends BYTES of its own and
//       compares every byte that comes back.
//   soak_players --port PORT --count N --hold [--seconds LIMIT]
//       pushers whose local server never reads (tunnel_servers' 'H'): each
//       writes until the other side ends the connection.
//
// A player ends "completed" (all BYTES back and equal), "cut" (the connection
// ended first; what came back until then was equal), "corrupted" (a byte
// differs, whenever it came) or "unconnected". Players still going after
// LIMIT seconds (default 300) are "unfinished". Exit status 2 for a bad
// command line only: judging the counts is the caller's business.

#include "load_common.hpp"
#include "load_protocol.hpp"
#include "port_arg.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace lumenrift;
using namespace lumenrift::bench;

namespace {

constexpr const char* usage =
    "usage: soak_players --port PORT --count N (--size BYTES | --hold) [--seconds LIMIT]";

struct Args {
    std::uint16_t port = 0;
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    bool hold = false;
    std::uint64_t seconds = 300;
};

Result<Args> parse_args(const std::vector<std::string>& words) {
    Args args;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& flag = words[i];
        if (flag == "--hold") {
            args.hold = true;
            continue;
        }
        if (i + 1 >= words.size()) return fail(usage);
        const auto& value = words[++i];
        if (flag == "--port") {
            const auto port = parse_port(value, flag);
            if (!port) return port.failure();
            args.port = *port;
        } else if (flag == "--count" || flag == "--size" || flag == "--seconds") {
            const auto number = parse_count(value, flag);
            if (!number) return number.failure();
            (flag == "--count" ? args.count : flag == "--size" ? args.size : args.seconds) = *number;
        } else {
            return fail(usage);
        }
    }
    if (args.port == 0 || args.count == 0 || args.hold == (args.size != 0)) return fail(usage);
    return args;
}

// Counts shared by the players, read once the run has stopped.
struct Tally {
    std::atomic<std::uint64_t> completed{0}, cut{0}, corrupted{0}, unconnected{0};
    std::atomic<std::uint64_t> bytes_back{0}, pushed_max{0};
    std::mutex mutex;
    std::string first_problem;

    // Kept for the JSON line, so without quotes or backslashes.
    void problem(std::string text) {
        std::replace_if(text.begin(), text.end(), [](char c) { return c == '"' || c == '\\' || c < ' '; }, '\'');
        const std::lock_guard lock(mutex);
        if (first_problem.empty()) first_problem = std::move(text);
    }
};

void ignore_end(const std::exception_ptr&) {}

// A failed write shows on the reading side as a connection that ended early.
asio::awaitable<void> write_all(std::shared_ptr<tcp::socket> socket, std::string_view bytes) {
    error_code ec;
    co_await asio::async_write(*socket, asio::buffer(bytes.data(), bytes.size()), asio::redirect_error(asio::use_awaitable, ec));
}

// Player k's connection in `mode`, or null once it is counted as unconnected.
asio::awaitable<std::shared_ptr<tcp::socket>> connect_player(asio::any_io_executor strand, std::uint16_t port,
                                                             char mode, Tally& tally, std::size_t k) {
    auto connected = co_await connect_loopback(strand, port, mode);
    if (!connected) {
        ++tally.unconnected;
        tally.problem("player " + std::to_string(k) + ": " + connected.error());
        co_return nullptr;
    }
    co_return std::make_shared<tcp::socket>(std::move(*connected));
}

asio::awaitable<void> echo_player(asio::any_io_executor strand, std::uint16_t port, std::string_view sent, Tally& tally,
                                  std::size_t k) {
    const auto socket = co_await connect_player(strand, port, echo_mode, tally, k);
    if (!socket) co_return;
    asio::co_spawn(strand, write_all(socket, sent), ignore_end);
    std::vector<char> buffer(65'536);
    std::size_t got = 0;
    while (got < sent.size()) {
        error_code ec;
        const auto want = std::min(buffer.size(), sent.size() - got);
        const auto n = co_await socket->async_read_some(asio::buffer(buffer.data(), want),
                                                        asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        if (std::memcmp(buffer.data(), sent.data() + got, n) != 0) {
            ++tally.corrupted;
            tally.problem("player " + std::to_string(k) + ": the echo differs within bytes " + std::to_string(got) +
                          ".." + std::to_string(got + n));
            error_code ignored;
            socket->close(ignored);
            co_return;
        }
        got += n;
        tally.bytes_back += n;
    }
    ++(got == sent.size() ? tally.completed : tally.cut);
    error_code ignored;
    socket->close(ignored);
}

// The same chunk again and again until a write fails; `pushed` counts what was written.
asio::awaitable<void> push_forever(std::shared_ptr<tcp::socket> socket, std::string_view chunk,
                                   std::shared_ptr<std::atomic<std::uint64_t>> pushed) {
    for (;;) {
        error_code ec;
        *pushed += co_await asio::async_write(*socket, asio::buffer(chunk.data(), chunk.size()),
                                              asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
    }
}

// Keeps writing until the connection is ended from the other side, which a
// read notices (nothing is ever sent back).
asio::awaitable<void> hold_player(asio::any_io_executor strand, std::uint16_t port, std::string_view chunk, Tally& tally,
                                  std::size_t k) {
    const auto socket = co_await connect_player(strand, port, hold_mode, tally, k);
    if (!socket) co_return;
    auto pushed = std::make_shared<std::atomic<std::uint64_t>>(0);
    asio::co_spawn(strand, push_forever(socket, chunk, pushed), ignore_end);
    char byte = 0;
    error_code ec;
    co_await socket->async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
    ++tally.cut;
    error_code ignored;
    socket->close(ignored);
    const std::uint64_t mine = *pushed;
    auto seen = tally.pushed_max.load();
    while (mine > seen && !tally.pushed_max.compare_exchange_weak(seen, mine)) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = parse_args(std::vector<std::string>(argv + 1, argv + argc));
    if (!args) {
        std::fprintf(stderr, "%s\n", args.error().c_str());
        return 2;
    }
    // Player k sends the shared pattern from offset k: every stream is its own.
    const auto shared = pattern(args->hold ? 65'536 : args->size + args->count);
    Tally tally;
    const auto start = Clock::now();
    const auto run = run_with_limit(2, std::chrono::seconds(args->seconds), [&](asio::io_context& context) -> asio::awaitable<Status> {
        auto strand = asio::make_strand(context);
        // On the strand that counts the players down: a last player that ended
        // before the wait began would otherwise leave it waiting to the limit.
        auto all = [&]() -> asio::awaitable<Status> {
            asio::steady_timer all_done(strand, Clock::time_point::max());
            std::size_t remaining = args->count;
            for (std::size_t k = 0; k < args->count; ++k) {
                auto player_strand = asio::make_strand(context);
                auto player = args->hold ? hold_player(player_strand, args->port, shared, tally, k)
                                         : echo_player(player_strand, args->port,
                                                       std::string_view(shared.data() + k, args->size), tally, k);
                asio::co_spawn(player_strand, std::move(player), asio::bind_executor(strand, [&](std::exception_ptr) {
                                   if (--remaining == 0) all_done.cancel();
                               }));
            }
            error_code ec;
            co_await all_done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            co_return Status{};
        };
        co_return co_await asio::co_spawn(strand, all(), asio::use_awaitable);
    });
    const std::uint64_t ended = tally.completed + tally.cut + tally.corrupted + tally.unconnected;
    std::printf(
        "{\"players\":%llu,\"completed\":%llu,\"cut\":%llu,\"corrupted\":%llu,\"unconnected\":%llu,\"unfinished\":%llu,"
        "\"bytes_back\":%llu,\"pushed_max\":%llu,\"seconds\":%.3f,\"problem\":\"%s\"}\n",
        static_cast<unsigned long long>(args->count), static_cast<unsigned long long>(tally.completed.load()),
        static_cast<unsigned long long>(tally.cut.load()), static_cast<unsigned long long>(tally.corrupted.load()),
        static_cast<unsigned long long>(tally.unconnected.load()),
        static_cast<unsigned long long>(run ? 0 : args->count - ended),
        static_cast<unsigned long long>(tally.bytes_back.load()), static_cast<unsigned long long>(tally.pushed_max.load()),
        seconds_since(start), tally.first_problem.c_str());
    return 0;
}

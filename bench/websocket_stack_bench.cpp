// Our WebSocket client (the agent's relay connection) against Beast's
// websocket::stream on the same workload, in the same rounds: binary frames
// of 100 bytes and of 16 KiB, read and written by the client, over TLS (and
// plain TCP) on loopback. The peer is the devstack's server connection on a
// thread of its own, the same for both clients. Each figure is the client
// thread's CPU time per GiB of payload and the payload's rate; the ratios
// (ours / Beast) are what the figures are about. Beast writes one message
// per call, as its interface has it; ours takes the agent's batches of 16.
//
//   websocket_stack_bench [rounds]     5 rounds by default

#include "net/http_server.hpp"
#include "net/relay_endpoint.hpp"
#include "net/relay_socket.hpp"
#include "net/ws_connection.hpp"
#include "port_arg.hpp"
#include "tls/dev_tls.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace lumenrift;
using tcp = asio::ip::tcp;
// Completes with a tuple instead of throwing: element 0 is the error code and the operation's own
// results follow. That is why the Beast calls below test `std::get<0>(...)` or unpack `[ec, n]`.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

constexpr double gib = 1024.0 * 1024.0 * 1024.0;
constexpr std::size_t batch = 16;  // the agent's frames per write (write_batch_max)

struct Workload {
    const char* name;
    std::size_t size;   // payload bytes per frame
    std::size_t count;  // frames per run
};
// A run of the first carries 100 x 1,000,000 = 10^8 payload bytes, about 0.093 GiB, where the cost
// per frame dominates. A run of the second carries 16,384 x 16,384 = 268,435,456 bytes, exactly
// 0.25 GiB, where the cost per byte does.
constexpr Workload workloads[] = {{"100 B", 100, 1'000'000}, {"16 KiB", 16'384, 16'384}};

// --- the peer: the devstack's server connection -------------------------------

// "/send/<size>/<count>": the server writes that many frames, `batch` at a
// time, then waits for the client's close. "/take/<count>": it reads that
// many messages, then closes.
asio::awaitable<void> serve(std::shared_ptr<devstack::WsConnection> connection, std::string target) {
    // The request target is the whole protocol between client and peer: "/send/100/1000000"
    // matches the first pattern with both numbers read, "/take/1000000" the second. For a target
    // that matches neither, the coroutine ends without reading or writing.
    std::size_t size = 0, count = 0;
    beast::flat_buffer buffer;
    bool binary = false;
    if (std::sscanf(target.c_str(), "/send/%zu/%zu", &size, &count) == 2) {
        const std::string payload(size, 'x');
        std::array<devstack::WsMessage, batch> messages;
        // All 16 entries view the one `payload` string, so nothing is copied per frame. The string
        // has to outlive the writes, which it does as a local of this coroutine.
        messages.fill({asio::buffer(payload), true});
        for (std::size_t sent = 0; sent < count;) {
            const auto n = std::min(batch, count - sent);
            if (co_await connection->write(std::span<const devstack::WsMessage>(messages.data(), n))) co_return;
            sent += n;
        }
        // The result does not matter here: the client sends no data in this direction, so the read
        // ends with its close or with the connection. Returning at once would let go of this
        // coroutine's hold on the connection while the client may still be reading.
        co_await connection->read(buffer, binary);
        co_return;
    }
    if (std::sscanf(target.c_str(), "/take/%zu", &count) == 1) {
        for (std::size_t taken = 0; taken < count; ++taken) {
            // Drops the previous message but keeps the allocated memory, so that a million
            // messages neither pile up nor allocate anew each time.
            buffer.clear();
            if (co_await connection->read(buffer, binary)) co_return;
        }
        // Both clients wait for this close before they stop their clocks, so it has to come after
        // the last message was read.
        co_await connection->close();
    }
}

// --- measuring ------------------------------------------------------------------

double thread_cpu_seconds() {
    // Counts the calling thread only. The server runs on another thread, so its work stays out of
    // the clients' figures.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A default-made Figure stands for a failed run. `ok` becomes true only through Clock::figure, so
// a client that gives up early just returns `Figure{}`.
struct Figure {
    double cpu_per_gib = 0;  // client CPU seconds per GiB of payload
    double mb_per_s = 0;     // payload, 10^6 bytes per second
    bool ok = false;
};

// Takes wall time and thread CPU time at construction and works out both figures from the
// differences. It must be made and asked on the same thread, since the CPU clocks of two threads
// cannot be subtracted.
class Clock {
public:
    Clock() : wall_(std::chrono::steady_clock::now()), cpu_(thread_cpu_seconds()) {}
    Figure figure(double bytes) const {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
        // For example, 268,435,456 bytes with 0.05 s of CPU in 0.5 s of wall time give 0.05 / 0.25
        // = 0.2 CPU seconds per GiB and about 537 MB/s. CPU cost is per binary GiB, the rate in
        // decimal megabytes.
        return {(thread_cpu_seconds() - cpu_) / (bytes / gib), bytes / wall / 1e6, true};
    }

private:
    std::chrono::steady_clock::time_point wall_;
    double cpu_;
};

// Where a client connects, and the certificate file it checks the server against. The file is used
// only for TLS runs.
struct Peer {
    std::uint16_t port = 0;
    std::filesystem::path authority;
};

// --- our client --------------------------------------------------------------------

asio::awaitable<Figure> ours(const Peer& peer, bool tls, bool reading, Workload work) {
    // Apart from the co_await, which GCC 12 makes lose track of temporaries.
    const auto executor = co_await asio::this_coro::executor;
    const std::filesystem::path roots = tls ? peer.authority : std::filesystem::path();
    auto socket = net::make_relay_socket(executor, tls, roots);
    net::RelayEndpoint endpoint;
    endpoint.tls = tls;
    endpoint.host = "127.0.0.1";
    endpoint.port = std::to_string(peer.port);
    endpoint.host_header = "127.0.0.1:" + endpoint.port;
    // `reading` is seen from the client, so a reading run asks the server to send. Reading the
    // second workload gives "/send/16384/16384", writing it "/take/16384".
    endpoint.target = reading ? "/send/" + std::to_string(work.size) + "/" + std::to_string(work.count)
                              : "/take/" + std::to_string(work.count);
    if (!(co_await socket->open(endpoint)).ok()) co_return Figure{};
    Figure figure;
    net::MessageBuffer buffer(32'832);
    // Started once the connection is open, so that connecting and the handshakes are not part of
    // the figure. Filling the frames of a writing run is, as is building the payload string on
    // Beast's side.
    const Clock clock;
    if (reading) {
        std::size_t bytes = 0;
        for (std::size_t read = 0; read < work.count; ++read) {
            const auto outcome = co_await socket->read(buffer);
            // A close or an error before the expected number of frames makes the whole run a
            // failure, rather than a figure over fewer bytes.
            if (outcome.kind != net::ReadKind::binary) co_return Figure{};
            bytes += outcome.message.size();
        }
        figure = clock.figure(static_cast<double>(bytes));
    } else {
        // The frames' buffers as the engine fills them from players' reads.
        std::array<net::OutgoingFrame, batch> frames;
        std::array<net::OutgoingFrame*, batch> pointers{};
        for (std::size_t i = 0; i < batch; ++i) {
            frames[i] = {net::FrameKind::binary, {}, net::MessageBuffer(work.size)};
            std::memset(frames[i].bytes.data(), 'x', work.size);
            frames[i].bytes.set_size(work.size);
            pointers[i] = &frames[i];
        }
        for (std::size_t sent = 0; sent < work.count;) {
            const auto n = std::min(batch, work.count - sent);
            const auto written = co_await socket->write(std::span<net::OutgoingFrame* const>(pointers.data(), n),
                                                        std::chrono::seconds(10));
            if (!written) co_return Figure{};
            // Advances by what the call reports, not by `n`. The next call starts again at the
            // first pointer, which is fine because the 16 frames hold the same bytes and only
            // their number matters to the server.
            sent += *written;
        }
        // Until the server read them all and closed.
        if ((co_await socket->read(buffer)).kind != net::ReadKind::closed) co_return Figure{};
        figure = clock.figure(static_cast<double>(work.size * work.count));
    }
    // The figure is already taken, so the time spent closing does not count.
    socket->abort_after(std::chrono::seconds(2));
    co_await socket->close();
    co_return figure;
}

// --- Beast's client ------------------------------------------------------------------

template <class Stream>
asio::awaitable<Figure> run_beast(websocket::stream<Stream>& ws, const std::string& target, bool reading,
                                  Workload work) {
    ws.binary(true);
    // Each frame whole, masked in pieces as large as ours are sealed in,
    // rather than in its default 4 KiB.
    ws.auto_fragment(false);
    ws.write_buffer_bytes(65'536);
    // Beast fails a read whose message is larger than this, so the limit must stay above the
    // largest workload frame.
    ws.read_message_max(net::max_relay_message);
    if (std::get<0>(co_await ws.async_handshake("127.0.0.1", target, as_result))) co_return Figure{};
    beast::flat_buffer buffer;
    const Clock clock;
    Figure figure;
    if (reading) {
        std::size_t bytes = 0;
        for (std::size_t read = 0; read < work.count; ++read) {
            auto [ec, n] = co_await ws.async_read(buffer, as_result);
            if (ec) co_return Figure{};
            bytes += n;
            // Beast appends each message to the buffer, so it has to be emptied here. Otherwise
            // the buffer would grow by the whole run's payload.
            buffer.consume(n);
        }
        figure = clock.figure(static_cast<double>(bytes));
        co_await ws.async_close(websocket::close_code::normal, as_result);
    } else {
        const std::string payload(work.size, 'x');
        for (std::size_t sent = 0; sent < work.count; ++sent) {
            if (std::get<0>(co_await ws.async_write(asio::buffer(payload), as_result))) co_return Figure{};
        }
        // Until the server read them all and closed.
        auto [ec, n] = co_await ws.async_read(buffer, as_result);
        (void)n;
        // Beast reports an orderly WebSocket close as this error, so here it is the expected end.
        // Stopping the clock only now counts the time until the server has taken everything, not
        // just until the last frames reached the system's socket buffers.
        if (ec != websocket::error::closed) co_return Figure{};
        figure = clock.figure(static_cast<double>(work.size * work.count));
    }
    co_return figure;
}

// Sets up the layers from the bottom, TCP, then TLS if asked for, and leaves the WebSocket
// handshake to run_beast, which starts its clock after it. The stream and `target` are passed on
// by reference. They stay alive because this coroutine is suspended, not finished, while run_beast
// runs.
asio::awaitable<Figure> beast_client(const Peer& peer, bool tls, bool reading, Workload work) {
    const auto executor = co_await asio::this_coro::executor;
    const std::string target = reading ? "/send/" + std::to_string(work.size) + "/" + std::to_string(work.count)
                                       : "/take/" + std::to_string(work.count);
    const tcp::endpoint to(asio::ip::address_v4::loopback(), peer.port);
    if (!tls) {
        websocket::stream<beast::tcp_stream> ws(executor);
        if (std::get<0>(co_await beast::get_lowest_layer(ws).async_connect(to, as_result))) co_return Figure{};
        // Set after connecting, when the socket is open. Without it the system may hold back small
        // segments until earlier ones are acknowledged, which would distort the 100-byte rate.
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
        co_return co_await run_beast(ws, target, reading, work);
    }
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.load_verify_file(peer.authority.string());
    context.set_verify_mode(asio::ssl::verify_peer);
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(executor, context);
    // verify_peer alone checks the certificate chain. This also requires the certificate to be
    // issued for the address being connected to.
    ws.next_layer().set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
    if (std::get<0>(co_await beast::get_lowest_layer(ws).async_connect(to, as_result))) co_return Figure{};
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
    if (std::get<0>(co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, as_result)))
        co_return Figure{};
    co_return co_await run_beast(ws, target, reading, work);
}

// --- the rounds -------------------------------------------------------------------------

Figure measure(asio::io_context& io, bool beast_side, const Peer& peer, bool tls, bool reading, Workload work) {
    // Runs one client to its end on the calling thread. The handler and the coroutine hold
    // references to `figure` and `peer`, which is sound because run() returns only when no work is
    // left. If the client throws, `figure` keeps its default and counts as failed.
    Figure figure;
    asio::co_spawn(io, beast_side ? beast_client(peer, tls, reading, work) : ours(peer, tls, reading, work),
                   [&figure](std::exception_ptr failed, Figure made) {
                       if (!failed) figure = made;
                   });
    // An io_context that has run out of work is stopped, and run() would return at once on the
    // second and later measurements without this.
    io.restart();
    io.run();
    return figure;
}

// Takes a copy because it sorts. Five values give the one at index 2, the middle; four also give
// index 2, the upper of the two middle ones, with no averaging.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t rounds = 5;
    if (argc > 1) {
        const auto parsed = bench::parse_count(argv[1], "rounds");
        if (!parsed) {
            std::fprintf(stderr, "%s\n", parsed.error().c_str());
            return 2;
        }
        rounds = *parsed;
    }
    // Not const, because mkdtemp replaces the X's in place with the name it has made.
    std::string folder_name = (std::filesystem::temp_directory_path() / "websocket-bench.XXXXXX").string();
    if (!mkdtemp(folder_name.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path folder(folder_name);
    auto tls = devstack::make_dev_tls(folder);
    if (!tls) {
        std::fprintf(stderr, "%s\n", tls.error().c_str());
        return 1;
    }
    asio::io_context server_io;
    devstack::HttpHandler handler;
    handler.respond = [](const devstack::HttpRequest& request) { return devstack::json_response(request, 404, "{}"); };
    handler.upgrade = [](std::shared_ptr<devstack::WsConnection> connection, const devstack::HttpRequest& request) {
        // Fetched in a statement of its own: the order in which function arguments are evaluated
        // is not fixed, so inside the call below `connection` could already have been moved from.
        // The target is copied into a string because the coroutine can outlive `request`.
        auto executor = connection->executor();
        asio::co_spawn(executor, serve(std::move(connection), std::string(request.target())), asio::detached);
    };
    devstack::HttpServerOptions plain_options;
    devstack::HttpServerOptions tls_options;
    tls_options.tls = *tls;
    const auto plain_port = devstack::start_http_server(server_io, plain_options, handler);
    const auto tls_port = devstack::start_http_server(server_io, tls_options, handler);
    if (!plain_port || !tls_port) {
        std::fprintf(stderr, "%s\n", (!plain_port ? plain_port.error() : tls_port.error()).c_str());
        return 1;
    }
    // Keeps run() from returning should the server have nothing pending at some moment between two
    // clients.
    auto work_guard = asio::make_work_guard(server_io);
    std::thread server([&server_io] { server_io.run(); });

    asio::io_context client_io;
    // Its order is also the order of the table. As false sorts before true, TCP comes before TLS
    // and writes before reads, although the rounds measure TLS and reads first.
    struct Key {
        bool tls, reading;
        std::size_t work;
        bool operator<(const Key& other) const {
            return std::tie(tls, reading, work) < std::tie(other.tls, other.reading, other.work);
        }
    };
    std::map<Key, std::array<std::vector<double>, 4>> seen;  // ours cpu, ours rate, Beast cpu, Beast rate
    bool failed = false;
    for (std::uint64_t round = 0; round < rounds; ++round) {
        for (const bool over_tls : {true, false}) {
            const Peer peer{over_tls ? *tls_port : *plain_port, folder / "ca.pem"};
            for (const bool reading : {true, false}) {
                for (std::size_t w = 0; w < std::size(workloads); ++w) {
                    auto& figures = seen[Key{over_tls, reading, w}];
                    // Alternating which goes first, so that neither always finds the caches warm.
                    for (const bool beast_side : {round % 2 == 1, round % 2 == 0}) {
                        const auto figure = measure(client_io, beast_side, peer, over_tls, reading, workloads[w]);
                        // A failed run still adds its zeros below, so each list has one value per
                        // round, and the benchmark goes on to the end before it reports the
                        // failure.
                        if (!figure.ok) failed = true;
                        figures[beast_side ? 2 : 0].push_back(figure.cpu_per_gib);
                        figures[beast_side ? 3 : 1].push_back(figure.mb_per_s);
                    }
                }
            }
        }
    }
    // stop() ends the server's loop even with connections still open. The thread must be joined
    // before `server` is destroyed, and the folder goes last, when nothing runs that could use its
    // files.
    work_guard.reset();
    server_io.stop();
    server.join();
    std::filesystem::remove_all(folder);

    std::printf("WebSocket client, ours against Beast's websocket::stream: medians of %llu rounds\n",
                static_cast<unsigned long long>(rounds));
    std::printf("%-5s %-6s %-7s | %13s %13s %7s | %10s %10s %7s\n", "link", "client", "frames", "ours CPU s/GiB",
                "Beast CPU s/GiB", "ratio", "ours MB/s", "Beast MB/s", "ratio");
    for (const auto& [key, figures] : seen) {
        const auto ours_cpu = median(figures[0]), ours_rate = median(figures[1]);
        const auto beast_cpu = median(figures[2]), beast_rate = median(figures[3]);
        // A CPU ratio below 1 means ours costs less than Beast, a rate ratio above 1 that ours is
        // faster. A Beast median of zero, left by failed runs, prints a ratio of 0 instead of
        // dividing by it.
        std::printf("%-5s %-6s %-7s | %13.3f %13.3f %7.2f | %10.0f %10.0f %7.2f\n", key.tls ? "TLS" : "TCP",
                    key.reading ? "reads" : "writes", workloads[key.work].name, ours_cpu, beast_cpu,
                    beast_cpu > 0 ? ours_cpu / beast_cpu : 0, ours_rate, beast_rate,
                    beast_rate > 0 ? ours_rate / beast_rate : 0);
    }
    if (failed) {
        std::fprintf(stderr, "some runs failed; their figures are zero\n");
        return 1;
    }
    return 0;
}

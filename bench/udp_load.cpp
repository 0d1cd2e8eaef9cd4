// udp_load: a steady stream of datagrams to an echo (udp_echo, or a path in
// front of it) from one peer, each checked when it comes back. Prints one
// JSON line: datagrams sent and back intact, the share lost, and the round
// trip p50/p99 of those that came back.
//
//   udp_load --port PORT [--rate 20000] [--size 1200] [--seconds 2]
//
// A short warm-up at a tenth of the rate comes first, so that a path that sets
// up its per-peer state on the first datagram is measured once it has done so.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t header_size = 16;  // sequence number, then send time in ns
constexpr int socket_buffer = 8 << 20;
constexpr auto late_limit = std::chrono::seconds(1);

struct Args {
    unsigned port = 0;
    double rate = 20'000;
    std::size_t size = 1200;
    double seconds = 2;
};

bool parse_number(const std::string& text, double& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value > 0;
}

bool parse_args(int argc, char** argv, Args& args) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        double value = 0;
        if (!parse_number(argv[i + 1], value)) return false;
        if (flag == "--port" && value <= 65535) args.port = static_cast<unsigned>(value);
        else if (flag == "--rate") args.rate = value;
        else if (flag == "--size" && value >= header_size && value <= 65'000) args.size = static_cast<std::size_t>(value);
        else if (flag == "--seconds") args.seconds = value;
        else return false;
    }
    return argc % 2 == 1 && args.port != 0;
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The body after the header depends on the sequence number: a datagram
// delivered to the wrong place or cut short shows.
void fill(std::vector<unsigned char>& datagram, std::uint64_t sequence) {
    std::memcpy(datagram.data(), &sequence, 8);
    for (std::size_t i = header_size; i < datagram.size(); ++i)
        datagram[i] = static_cast<unsigned char>((sequence * 131 + i * 7) >> 1);
}

bool intact(const unsigned char* datagram, std::size_t length, std::size_t expected, std::uint64_t& sequence) {
    if (length != expected) return false;
    std::memcpy(&sequence, datagram, 8);
    for (std::size_t i = header_size; i < length; ++i)
        if (datagram[i] != static_cast<unsigned char>((sequence * 131 + i * 7) >> 1)) return false;
    return true;
}

// Sends `count` datagrams numbered from `first` at `rate` a second, woken
// every few tens of microseconds to send those that are due.
void send_paced(int fd, std::vector<unsigned char>& datagram, std::uint64_t first, std::uint64_t count, double rate) {
    const auto start = Clock::now();
    for (std::uint64_t sent = 0; sent < count;) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const auto due = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(elapsed * rate) + 1);
        for (; sent < due; ++sent) {
            fill(datagram, first + sent);
            const auto stamp = now_ns();
            std::memcpy(datagram.data() + 8, &stamp, 8);
            // A datagram the queue refuses is lost like any other.
            (void)::send(fd, datagram.data(), datagram.size(), 0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

double percentile(const std::vector<double>& sorted, double share) {
    if (sorted.empty()) return 0;
    return sorted[static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    if (!parse_args(argc, argv, args)) {
        std::fprintf(stderr, "usage: udp_load --port PORT [--rate N] [--size BYTES] [--seconds S]\n");
        return 2;
    }
    // Short sleeps of the pacing loop stay short.
    ::prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &socket_buffer, sizeof socket_buffer);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &socket_buffer, sizeof socket_buffer);
    timeval wake{0, 50'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<std::uint16_t>(args.port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        std::fprintf(stderr, "udp_load: cannot open a UDP socket to 127.0.0.1:%u: %s\n", args.port, std::strerror(errno));
        return 1;
    }

    const auto warm_up = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(args.rate / 100));
    const auto measured = static_cast<std::uint64_t>(args.rate * args.seconds);
    std::vector<char> seen(measured, 0);
    std::vector<double> micros;
    micros.reserve(measured);
    std::uint64_t damaged = 0;
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        std::vector<unsigned char> reply(65'536);
        while (!stop) {
            const auto n = ::recv(fd, reply.data(), reply.size(), 0);
            if (n < 0) continue;  // woken to look at `stop`, or an error reported by the system
            const auto arrived = now_ns();
            std::uint64_t sequence = 0;
            if (!intact(reply.data(), static_cast<std::size_t>(n), args.size, sequence)) {
                ++damaged;
                continue;
            }
            if (sequence < warm_up || sequence - warm_up >= measured || seen[sequence - warm_up]) continue;
            seen[sequence - warm_up] = 1;
            std::int64_t sent_at = 0;
            std::memcpy(&sent_at, reply.data() + 8, 8);
            micros.push_back(static_cast<double>(arrived - sent_at) / 1e3);
        }
    });

    std::vector<unsigned char> datagram(args.size);
    send_paced(fd, datagram, 0, warm_up, args.rate / 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    send_paced(fd, datagram, warm_up, measured, args.rate);
    // Whatever has not come back a second after the last send is lost.
    const auto deadline = Clock::now() + late_limit;
    while (Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    receiver.join();
    ::close(fd);

    std::sort(micros.begin(), micros.end());
    const auto back = micros.size();
    std::printf("{\"sent\":%llu,\"back\":%llu,\"damaged\":%llu,\"loss\":%.6f,\"p50_us\":%.2f,\"p99_us\":%.2f}\n",
                static_cast<unsigned long long>(measured), static_cast<unsigned long long>(back),
                static_cast<unsigned long long>(damaged),
                1.0 - static_cast<double>(back) / static_cast<double>(measured), percentile(micros, 0.5),
                percentile(micros, 0.99));
    return 0;
}

// soak_udp: a wave of datagram peers through a tunnel's public UDP port to
// an echo (udp_echo), for bench/soak. Each peer is a socket of its own, so
// the agent sees as many peers; each sends a few datagrams, one round at a
// time, and checks what comes back. Prints one JSON line.
//
//   soak_udp --port PORT [--peers 256] [--datagrams 8] [--size 512] [--gap-us 100]
//
// The peers of a round send --gap-us apart: all at once, they overflow the
// receive buffer of the relay's public socket (the devstack's, 208 KiB by
// default), which measures the relay rather than the agent.
//
// "answered": peers that got at least one datagram back; "back": datagrams
// back intact at the peer that sent them; "damaged": any other datagram.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Peer number, then round number; the rest follows from both.
constexpr std::size_t header_size = 8;
// How long one round waits for its echoes.
constexpr auto round_limit = std::chrono::milliseconds(500);

struct Args {
    unsigned port = 0;
    unsigned peers = 256;
    unsigned datagrams = 8;
    unsigned size = 512;
    unsigned gap_us = 100;
};

bool parse_args(int argc, char** argv, Args& args) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string text = argv[i + 1];
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size() || value == 0) return false;
        if (flag == "--port" && value <= 65535) args.port = value;
        else if (flag == "--peers" && value <= 4096) args.peers = value;
        else if (flag == "--datagrams") args.datagrams = value;
        else if (flag == "--size" && value >= header_size && value <= 2048) args.size = value;
        else if (flag == "--gap-us") args.gap_us = value;
        else return false;
    }
    return argc % 2 == 1 && args.port != 0;
}

unsigned char body_byte(std::uint32_t peer, std::uint32_t round, std::size_t i) {
    return static_cast<unsigned char>((peer * 131 + round * 31 + i * 7) >> 1);
}

void fill(std::vector<unsigned char>& datagram, std::uint32_t peer, std::uint32_t round) {
    std::memcpy(datagram.data(), &peer, 4);
    std::memcpy(datagram.data() + 4, &round, 4);
    for (std::size_t i = header_size; i < datagram.size(); ++i) datagram[i] = body_byte(peer, round, i);
}

bool intact(const unsigned char* datagram, std::size_t length, std::size_t expected, std::uint32_t peer,
            std::uint32_t& round) {
    if (length != expected) return false;
    std::uint32_t from = 0;
    std::memcpy(&from, datagram, 4);
    std::memcpy(&round, datagram + 4, 4);
    if (from != peer) return false;
    for (std::size_t i = header_size; i < length; ++i)
        if (datagram[i] != body_byte(peer, round, i)) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    if (!parse_args(argc, argv, args)) {
        std::fprintf(stderr, "usage: soak_udp --port PORT [--peers N] [--datagrams N] [--size BYTES] [--gap-us N]\n");
        return 2;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<std::uint16_t>(args.port));
    std::vector<pollfd> peers;
    for (unsigned k = 0; k < args.peers; ++k) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            std::fprintf(stderr, "soak_udp: cannot open UDP socket %u to 127.0.0.1:%u: %s\n", k, args.port,
                         std::strerror(errno));
            for (const auto& peer : peers) ::close(peer.fd);
            if (fd >= 0) ::close(fd);
            return 1;
        }
        peers.push_back({fd, POLLIN, 0});
    }

    std::vector<unsigned> back_by_peer(args.peers, 0);
    std::uint64_t sent = 0, back = 0, damaged = 0;
    std::vector<unsigned char> datagram(args.size), reply(65'536);
    for (std::uint32_t round = 0; round < args.datagrams; ++round) {
        for (std::uint32_t k = 0; k < args.peers; ++k) {
            fill(datagram, k, round);
            // A datagram the queue refuses is lost like any other.
            if (::send(peers[k].fd, datagram.data(), datagram.size(), 0) == static_cast<ssize_t>(datagram.size())) ++sent;
            std::this_thread::sleep_for(std::chrono::microseconds(args.gap_us));
        }
        // The round ends when every peer has its echo or the time is up.
        std::uint64_t this_round = 0;
        const auto deadline = Clock::now() + round_limit;
        while (this_round < args.peers && Clock::now() < deadline) {
            if (::poll(peers.data(), peers.size(), 20) <= 0) continue;
            for (std::uint32_t k = 0; k < args.peers; ++k) {
                if (!(peers[k].revents & POLLIN)) continue;
                for (;;) {
                    const auto n = ::recv(peers[k].fd, reply.data(), reply.size(), 0);
                    if (n < 0) break;
                    std::uint32_t of_round = 0;
                    if (!intact(reply.data(), static_cast<std::size_t>(n), args.size, k, of_round)) {
                        ++damaged;
                        continue;
                    }
                    ++back;
                    ++back_by_peer[k];
                    if (of_round == round) ++this_round;
                }
            }
        }
    }
    unsigned answered = 0;
    for (unsigned k = 0; k < args.peers; ++k) answered += back_by_peer[k] > 0 ? 1 : 0;
    for (const auto& peer : peers) ::close(peer.fd);
    std::printf("{\"peers\":%u,\"answered\":%u,\"sent\":%llu,\"back\":%llu,\"damaged\":%llu}\n", args.peers, answered,
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(back),
                static_cast<unsigned long long>(damaged));
    return 0;
}

// udp_echo: the local UDP game server of the benchmark. Sends every datagram
// back to where it came from, on a loopback port chosen by the system
// (printed as "port N"). Runs until SIGINT or SIGTERM.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Bursts of 20,000 datagrams a second must not overflow the queue while the
// echo is busy sending.
constexpr int socket_buffer = 8 << 20;

}  // namespace

int main(int argc, char**) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: udp_echo (takes no arguments)\n");
        return 2;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &socket_buffer, sizeof socket_buffer);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &socket_buffer, sizeof socket_buffer);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "Could not open a UDP port on 127.0.0.1: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("port %u\n", static_cast<unsigned>(ntohs(address.sin_port)));
    std::fflush(stdout);

    std::array<char, 65'536> buffer{};
    for (;;) {
        sockaddr_in peer{};
        socklen_t peer_length = sizeof peer;
        const auto n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer), &peer_length);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "udp_echo: %s\n", std::strerror(errno));
            return 1;
        }
        // A datagram the sender's queue cannot take is lost, as on a network.
        ::sendto(fd, buffer.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&peer), peer_length);
    }
}

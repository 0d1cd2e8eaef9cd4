#pragma once
// A player's TCP connection (from 127.0.0.1 or ::1) and a UDP peer on
// 127.0.0.1, blocking, for tests. Every call gives up after a time limit; a receive that gave up stays
// pending and its data goes to the next call.

#include "result.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lumenrift::testing {

enum class Loopback { v4, v6 };

// Whether this system has ::1 to connect from and to.
bool has_ipv6_loopback();

class TcpPeer {
public:
    TcpPeer();
    ~TcpPeer();

    Status connect(std::uint16_t port, Loopback loopback = Loopback::v4);
    // To another address of the loopback network, like 127.0.0.2.
    Status connect_to(const std::string& address, std::uint16_t port);
    Status send(std::string_view bytes);
    // Exactly `size` bytes; fails when the time runs out or the stream ends first.
    Result<std::string> read_exactly(std::size_t size, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Everything until the other side ends the stream (cleanly or not).
    Result<std::string> read_to_end(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // "127.0.0.1:<port>" or "[::1]:<port>" of this end.
    std::string local_address() const;
    void close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct Datagram {
    std::string bytes;
    std::uint16_t from_port = 0;
};

class UdpPeer {
public:
    UdpPeer();  // bound to 127.0.0.1 on a port of the system's choice
    ~UdpPeer();

    Status send_to(std::uint16_t port, std::string_view bytes);
    Status send_to(const std::string& address, std::uint16_t port, std::string_view bytes);
    Result<Datagram> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lumenrift::testing

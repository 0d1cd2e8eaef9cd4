#pragma once
// Local game servers that the test drives by hand, blocking, with time
// limits: a TCP listener whose connections the test accepts one by one (or
// never), and a UDP socket that receives and answers as told.

#include "result.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace lumenrift::engine_test {

// One accepted connection, on an io_context of its own.
class LocalConnection {
public:
    // `socket` runs on `context`, which the connection drives alone.
    LocalConnection(std::shared_ptr<boost::asio::io_context> context, boost::asio::ip::tcp::socket socket);
    ~LocalConnection();
    LocalConnection(const LocalConnection&) = delete;
    LocalConnection& operator=(const LocalConnection&) = delete;

    Result<std::string> read_exactly(std::size_t size, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Everything until the agent ends the stream; fails when time runs out first.
    Result<std::string> read_to_end(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    Status write(std::string_view bytes);
    void shutdown_send();
    void close();
    // Writes without pause on a thread of its own until the agent's side
    // breaks the connection or the connection is closed here.
    void start_blasting();
    std::uint64_t blasted() const { return blasted_; }

private:
    template <class Enough>
    void receive_until(Enough enough, std::chrono::milliseconds timeout);
    void stop_blasting();

    std::shared_ptr<boost::asio::io_context> context_;
    boost::asio::ip::tcp::socket socket_;
    std::array<char, 64 * 1024> chunk_{};
    std::string received_;
    bool reading_ = false;
    std::optional<boost::system::error_code> ended_;
    std::thread blaster_;
    std::atomic<bool> stop_blasting_{false};
    std::atomic<std::uint64_t> blasted_{0};
};

class LocalTcpServer {
public:
    // `backlog`: the listen backlog (0 lets one connection wait unaccepted).
    // `receive_buffer`: the system's receive buffer of each connection, so
    // that a server that stops reading takes in little.
    explicit LocalTcpServer(int backlog = 512, const std::string& address = "127.0.0.1",
                            std::optional<int> receive_buffer = std::nullopt);
    ~LocalTcpServer();

    std::uint16_t port() const { return port_; }
    // The next connection the agent made; nullptr, failing the test, when none came in time.
    std::unique_ptr<LocalConnection> accept(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    boost::asio::io_context context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    bool accepting_ = false;
    // Each accepted socket already on the context of the connection it
    // becomes: Windows cannot move a socket from one context to another.
    std::deque<std::pair<std::shared_ptr<boost::asio::io_context>, boost::asio::ip::tcp::socket>> accepted_;
};

struct LocalDatagram {
    std::string bytes;
    boost::asio::ip::udp::endpoint from;
};

class LocalUdpServer {
public:
    // `port` 0: chosen by the system.
    explicit LocalUdpServer(std::uint16_t port = 0);
    ~LocalUdpServer();

    std::uint16_t port() const { return port_; }
    // Fails when nothing came in time.
    Result<LocalDatagram> receive(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void send_to(const boost::asio::ip::udp::endpoint& to, std::string_view bytes);

private:
    boost::asio::io_context context_;
    boost::asio::ip::udp::socket socket_;
    std::uint16_t port_ = 0;
    std::array<char, 65536> buffer_{};
    boost::asio::ip::udp::endpoint source_;
    bool receiving_ = false;
    std::optional<LocalDatagram> arrived_;
};

}  // namespace lumenrift::engine_test

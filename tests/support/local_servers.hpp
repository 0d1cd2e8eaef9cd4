#pragma once
// Game servers of the simplest kinds on 127.0.0.1, each on its own thread:
// a TCP echo server (every connection sends back what it receives and ends
// its stream when the other side does) and a UDP echo server (every datagram
// goes back to its sender).

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <cstdint>
#include <thread>

namespace lumenrift::testing {

class TcpEchoServer {
public:
    TcpEchoServer();
    ~TcpEchoServer();
    TcpEchoServer(const TcpEchoServer&) = delete;
    TcpEchoServer& operator=(const TcpEchoServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Connections accepted so far.
    std::size_t accepted() const { return accepted_; }

private:
    void accept();

    boost::asio::io_context context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> accepted_{0};
    std::thread thread_;
};

class UdpEchoServer {
public:
    UdpEchoServer();
    ~UdpEchoServer();
    UdpEchoServer(const UdpEchoServer&) = delete;
    UdpEchoServer& operator=(const UdpEchoServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Datagrams received so far.
    std::size_t received() const { return received_; }

private:
    void receive();

    boost::asio::io_context context_;
    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::endpoint sender_;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> received_{0};
    char buffer_[65536];
    std::thread thread_;
};

}  // namespace lumenrift::testing

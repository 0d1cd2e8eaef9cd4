#pragma once
// Loopback ports that stay ours, and closed, for as long as the object lives:
// a TCP socket bound but not listening refuses every connect at once, and a
// UDP socket bound but never read takes datagrams and drops them once its
// buffer is full. A port found free and released at once could be taken by
// another test's listener before it is used.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <string>

namespace lumenrift::testing {

template <class Protocol>
class HeldPort {
public:
    explicit HeldPort(const std::string& address = "127.0.0.1") {
        const auto ip = boost::asio::ip::make_address(address);
        socket_.open(ip.is_v4() ? Protocol::v4() : Protocol::v6());
        socket_.bind({ip, 0});
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    std::uint16_t port() const { return socket_.local_endpoint().port(); }

private:
    boost::asio::io_context context_;  // never run: the socket only holds its port
    typename Protocol::socket socket_{context_};
};

using ClosedPort = HeldPort<boost::asio::ip::tcp>;
using ClosedUdpPort = HeldPort<boost::asio::ip::udp>;

}  // namespace lumenrift::testing

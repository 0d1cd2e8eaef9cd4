#pragma once
// A public port of one registered agent on 127.0.0.1: a TCP listener, a UDP
// socket, or both on the same port number. The TCP listener has a twin on ::1
// wherever the system has IPv6, so that players can come from either family.

#include "result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <optional>

namespace lumenrift::devstack {

struct PublicPort {
    std::uint16_t number = 0;
    std::optional<boost::asio::ip::tcp::acceptor> tcp;
    std::optional<boost::asio::ip::tcp::acceptor> tcp6;  // only beside `tcp`
    std::optional<boost::asio::ip::udp::socket> udp;
};

// The system picks the number; with both protocols it must be free for both.
Result<PublicPort> open_public_port(const boost::asio::any_io_executor& strand, bool tcp, bool udp);

}  // namespace lumenrift::devstack

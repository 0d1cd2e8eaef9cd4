#pragma once
// A public port of one registered agent on the relay's address: a TCP listener, a UDP socket, or both on the same port number.
// On a loopback address the TCP listener has a twin on ::1 wherever the system
// has IPv6, so that players can come from either family.

#include "result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address_v4.hpp>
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

// On `address`; the system picks the number, which with both protocols must
// be free for both.
Result<PublicPort> open_public_port(const boost::asio::any_io_executor& strand,
                                    const boost::asio::ip::address_v4& address, bool tcp, bool udp);

}  // namespace lumenrift::devstack

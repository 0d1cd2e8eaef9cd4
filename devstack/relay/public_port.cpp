#include "relay/public_port.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/system/errc.hpp>

#include <string>

namespace lumenrift::devstack {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

namespace {

// The TCP number may already be taken for UDP by someone else; a fresh pick
// is then all it takes.
constexpr int attempts = 32;
constexpr int udp_buffer_size = 4 * 1024 * 1024;

// The same number on ::1; empty where the system has no IPv6. A number taken
// there sets `ec` like any other failure, so that another pick is tried.
std::optional<tcp::acceptor> open_ipv6_twin(const asio::any_io_executor& strand, std::uint16_t number, error_code& ec) {
    tcp::acceptor twin(strand);
    twin.open(tcp::v6(), ec);
    if (!ec) twin.set_option(asio::ip::v6_only(true), ec);
    if (!ec) twin.bind(tcp::endpoint(asio::ip::address_v6::loopback(), number), ec);
    if (!ec) twin.listen(asio::socket_base::max_listen_connections, ec);
    if (ec == asio::error::address_family_not_supported || ec == boost::system::errc::address_not_available) {
        ec.clear();
        return std::nullopt;
    }
    if (ec) return std::nullopt;
    return twin;
}

}  // namespace

Result<PublicPort> open_public_port(const asio::any_io_executor& strand, const asio::ip::address_v4& address,
                                    bool with_tcp, bool with_udp) {
    error_code ec;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        PublicPort port;
        if (with_tcp) {
            port.tcp.emplace(strand);
            port.tcp->open(tcp::v4(), ec);
            if (!ec) port.tcp->bind(tcp::endpoint(address, 0), ec);
            if (!ec) port.tcp->listen(asio::socket_base::max_listen_connections, ec);
            if (ec) break;
            port.number = port.tcp->local_endpoint().port();
        }
        if (with_udp) {
            port.udp.emplace(strand);
            port.udp->open(udp::v4(), ec);
            if (!ec) port.udp->bind(udp::endpoint(address, port.number), ec);
            if (ec && with_tcp) continue;
            if (ec) break;
            port.number = port.udp->local_endpoint().port();
            // Answers to peers are sent without waiting; a full send buffer loses that datagram only.
            port.udp->non_blocking(true, ec);
            if (ec) break;
            // 256 peers sending at once overflow the default buffer (208 KiB)
            // before the relay gets to read them; the system may grant less.
            port.udp->set_option(asio::socket_base::receive_buffer_size(udp_buffer_size), ec);
            port.udp->set_option(asio::socket_base::send_buffer_size(udp_buffer_size), ec);
            ec.clear();
        }
        if (with_tcp && address.is_loopback()) {
            port.tcp6 = open_ipv6_twin(strand, port.number, ec);
            if (ec == asio::error::address_in_use) continue;
            if (ec) break;
        }
        return port;
    }
    const std::string where = address.to_string() + (with_tcp && address.is_loopback() ? " and ::1" : "");
    return fail("Cannot open a public port on " + where + ": " + ec.message());
}

}  // namespace lumenrift::devstack

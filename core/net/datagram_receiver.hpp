#pragma once
// Receives the datagrams waiting on a UDP socket several per system call
// where the system can: when a burst has built up while the reader was busy,
// one call takes it all, and what it produces goes on in one piece (one relay
// write instead of one per datagram). Elsewhere one datagram per receive, as
// Asio makes it.

#include "platform/datagram_batch.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <cstddef>
#include <span>

namespace lumenrift::net {

using platform::ReceivedDatagram;

class DatagramReceiver {
public:
    // Batches of at most this many datagrams.
    static constexpr std::size_t batch_max = 32;

    // The area is shared out in batch_max slots of equal size, one datagram
    // each; where one datagram per receive is taken, it may fill the whole
    // area. The socket must not block.
    DatagramReceiver(boost::asio::ip::udp::socket& socket, std::span<char> area);

    // Waits for datagrams and returns those waiting, at least one. After a
    // batch it first lets the other work of the executor run, so that a
    // socket that never empties starves nothing. An error returns nothing.
    boost::asio::awaitable<std::span<const ReceivedDatagram>> receive(boost::system::error_code& ec);

    // The bytes of one datagram of the last batch.
    std::span<char> bytes(const ReceivedDatagram& datagram) const {
        return area_.subspan(datagram.offset, datagram.size);
    }

private:
    boost::asio::ip::udp::socket& socket_;
    std::span<char> area_;
    std::array<ReceivedDatagram, batch_max> batch_{};
    bool yield_first_ = false;
};

}  // namespace lumenrift::net

/*
 * Receives UDP datagrams into the caller's area and describes each by offset, size and whether it
 * was cut short. On Linux one system call takes a whole batch without blocking, and the coroutine
 * waits for the socket only when nothing is there; elsewhere each call awaits a single datagram.
 * The returned span points into the receiver's own batch, so it must be used before the next
 * receive, which overwrites both batch and area.
 */
#include "runtime/datagram_receiver.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#if defined(__linux__)
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#endif

namespace lumenrift::runtime {

namespace asio = boost::asio;
using boost::system::error_code;

DatagramReceiver::DatagramReceiver(asio::ip::udp::socket& socket, std::span<char> area)
    : socket_(socket), area_(area) {}

#if defined(__linux__)

std::size_t DatagramReceiver::receive_waiting(error_code& ec) {
    // Every datagram gets an equal slot, and any remainder stays unused: 1000 bytes with a
    // batch_max of 16 would give slots of 62 bytes and leave 8. A longer datagram is cut to its
    // slot and marked by MSG_TRUNC below.
    const std::size_t slot = area_.size() / batch_max;
    std::array<iovec, batch_max> pieces{};
    std::array<mmsghdr, batch_max> messages{};
    for (std::size_t i = 0; i < batch_max; ++i) {
        pieces[i] = {area_.data() + i * slot, slot};
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
        const int taken = ::recvmmsg(socket_.native_handle(), messages.data(), batch_max, MSG_DONTWAIT, nullptr);
        if (taken < 0 && errno == EINTR) continue;
        if (taken < 0) {
            ec = error_code(errno, asio::error::get_system_category());
            // The caller compares with would_block only, so the other name for an empty socket is
            // mapped to it.
            if (ec == asio::error::try_again) ec = asio::error::would_block;
            return 0;
        }
        ec.clear();
        const auto count = static_cast<std::size_t>(taken);
        for (std::size_t i = 0; i < count; ++i) {
            batch_[i] = {i * slot, messages[i].msg_len, (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0};
        }
        return count;
    }
}

asio::awaitable<std::span<const ReceivedDatagram>> DatagramReceiver::receive(error_code& ec) {
    // A read that finds datagrams never suspends, so after each batch the coroutine queues behind
    // other ready work; otherwise a busy socket could keep its executor to itself.
    if (yield_first_) co_await asio::post(socket_.get_executor(), asio::use_awaitable);
    yield_first_ = false;
    for (;;) {
        const auto count = receive_waiting(ec);
        if (count > 0) {
            yield_first_ = true;
            co_return std::span<const ReceivedDatagram>(batch_.data(), count);
        }
        if (ec != asio::error::would_block) co_return std::span<const ReceivedDatagram>{};
        // This waits for readiness and reads nothing; if the next read still finds the socket
        // empty, the loop waits again.
        co_await socket_.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return std::span<const ReceivedDatagram>{};
    }
}

#else

std::size_t DatagramReceiver::receive_waiting(error_code& ec) {
    ec = asio::error::operation_not_supported;
    return 0;
}

asio::awaitable<std::span<const ReceivedDatagram>> DatagramReceiver::receive(error_code& ec) {
    asio::ip::udp::endpoint sender;  // answers from any address or port are taken
    const auto size = co_await socket_.async_receive_from(asio::buffer(area_.data(), area_.size()), sender,
                                                          asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::span<const ReceivedDatagram>{};
    batch_[0] = {0, size, false};
    co_return std::span<const ReceivedDatagram>(batch_.data(), 1);
}

#endif

}  // namespace lumenrift::runtime

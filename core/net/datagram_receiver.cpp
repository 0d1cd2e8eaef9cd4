/*
 * Hands out received datagrams as offsets and sizes within one borrowed area, in batches where the
 * platform has them and singly elsewhere. The area and batch_ are used again by each receive(), so
 * a result must be dealt with before the next call.
 */
#include "net/datagram_receiver.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lumenrift::net {

namespace asio = boost::asio;
using boost::system::error_code;

DatagramReceiver::DatagramReceiver(asio::ip::udp::socket& socket, std::span<char> area)
    : socket_(socket), area_(area) {}

asio::awaitable<std::span<const ReceivedDatagram>> DatagramReceiver::receive(error_code& ec) {
    if (!platform::receives_in_batches()) {
        asio::ip::udp::endpoint sender;  // answers from any address or port are taken
        const auto size = co_await socket_.async_receive_from(asio::buffer(area_.data(), area_.size()), sender,
                                                              asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return std::span<const ReceivedDatagram>{};
        batch_[0] = {0, size, false};
        co_return std::span<const ReceivedDatagram>(batch_.data(), 1);
    }
    // receive_waiting does not suspend, so while datagrams keep coming this post is the only point
    // at which other handlers get their turn.
    if (yield_first_) co_await asio::post(socket_.get_executor(), asio::use_awaitable);
    yield_first_ = false;
    for (;;) {
        const auto taken =
            platform::receive_waiting(static_cast<platform::NativeSocket>(socket_.native_handle()), area_, batch_);
        if (taken.count > 0) {
            ec.clear();
            yield_first_ = true;
            co_return std::span<const ReceivedDatagram>(batch_.data(), taken.count);
        }
        if (!taken.would_block) {
            ec = error_code(taken.error, asio::error::get_system_category());
            co_return std::span<const ReceivedDatagram>{};
        }
        // Reached only when nothing was waiting. Readiness does not promise a datagram, so the
        // loop tries again and, if there is none, waits anew.
        co_await socket_.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return std::span<const ReceivedDatagram>{};
    }
}

}  // namespace lumenrift::net

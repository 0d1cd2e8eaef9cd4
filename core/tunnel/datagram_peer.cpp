#include "tunnel/datagram_peer.hpp"

#include "net/datagram_receiver.hpp"
#include "tunnel/datagrams.hpp"
#include "tunnel/message_buffer.hpp"
#include "tunnel/session_state.hpp"
#include "tunnel/payload_headroom.hpp"
#include "tunnel/tunnel_limits.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>

namespace lumenrift::tunnel {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using udp = asio::ip::udp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// A batch's slot holds the largest datagram carried, so that only longer ones come cut.
static_assert(datagram_receive_size / net::DatagramReceiver::batch_max >= datagram_max);

// An earlier datagram found no listener: the system reports it on a later
// receive, and the peer's session goes on.
bool is_connection_reset(const error_code& ec) {
    return ec == asio::error::connection_refused || ec == asio::error::connection_reset;
}

}  // namespace

DatagramPeer::DatagramPeer(SessionState& session, std::string conn_id, bool is_voice, udp::endpoint target)
    : conn(std::move(conn_id)),
      voice(is_voice),
      session_(session),
      target_(std::move(target)),
      socket_(session.executor),
      idle_(session.executor) {}

bool DatagramPeer::open() {
    error_code ec;
    socket_.open(target_.protocol(), ec);
    if (!ec) socket_.bind(datagram_bind_address(target_.address()), ec);
    // A send the system cannot take at once is lost: a late datagram is worth less than none.
    if (!ec) socket_.non_blocking(true, ec);
    if (ec) {
        end();
        return false;
    }
    return true;
}

asio::awaitable<void> DatagramPeer::run() {
    // Named: temporaries of a co_await expression have been destroyed twice
    // by some compilers.
    auto both = receive_from_local() && watch_idle();
    co_await std::move(both);
}

void DatagramPeer::send(std::span<const char> datagram) {
    if (ended_) return;
    last_pass_ = Clock::now();
    // A failed send loses this datagram only.
    error_code ignored;
    socket_.send_to(asio::buffer(datagram.data(), datagram.size()), target_, 0, ignored);
}

void DatagramPeer::cancel() { end(); }

bool DatagramPeer::end() {
    if (ended_) return false;
    ended_ = true;
    error_code ignored;
    socket_.close(ignored);
    idle_.cancel();
    return true;
}

void DatagramPeer::end_by_itself() {
    if (end()) datagram_peer_ended(session_, *this);
}

asio::awaitable<void> DatagramPeer::receive_from_local() {
    auto& pool = *session_.pool;
    // One area for the peer's life, shared out among the datagrams of a
    // batch; only the pages they fill are ever touched.
    MessageBuffer area(datagram_receive_size);
    net::DatagramReceiver receiver(socket_, std::span<char>(area.data(), datagram_receive_size));
    for (;;) {
        error_code ec;
        const auto batch = co_await receiver.receive(ec);
        if (ended_) co_return;
        last_pass_ = Clock::now();
        if (is_connection_reset(ec) || ec == asio::error::message_size) continue;
        if (ec) {
            end_by_itself();
            co_return;
        }
        for (const auto& datagram : batch) {
            if (datagram.cut || datagram.size > datagram_max) continue;
            // The datagram goes on in a pooled buffer with room for the frame header.
            auto bytes = pool.take(payload_headroom + datagram.size);
            std::memcpy(bytes.data() + payload_headroom, receiver.bytes(datagram).data(), datagram.size);
            bytes.set_size(payload_headroom + datagram.size);
            send_datagram_data(session_, *this, std::move(bytes));
            if (ended_) co_return;
        }
    }
}

// One deadline, pushed back by every datagram either way.
asio::awaitable<void> DatagramPeer::watch_idle() {
    const auto limit = session_.timings.datagram_idle_limit;
    for (;;) {
        const auto deadline = last_pass_ + limit;
        if (Clock::now() >= deadline) {
            end_by_itself();
            co_return;
        }
        idle_.expires_at(deadline);
        error_code ec;
        co_await idle_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ended_) co_return;
    }
}

udp::endpoint datagram_bind_address(const asio::ip::address& target) {
    if (target.is_v4()) {
        const bool loopback = target.to_v4().to_bytes()[0] == 127;
        return {loopback ? asio::ip::address_v4::loopback() : asio::ip::address_v4::any(), 0};
    }
    const bool loopback = target.to_v6() == asio::ip::address_v6::loopback();
    return {loopback ? asio::ip::address_v6::loopback() : asio::ip::address_v6::any(), 0};
}

}  // namespace lumenrift::tunnel

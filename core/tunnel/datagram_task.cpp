/*
 * Carries datagrams between one peer's queue and the local server over a UDP socket, using three
 * coroutines on one strand: sending, receiving and an idle watch. DatagramRun holds the coroutines
 * and their arguments, while DatagramLink holds the socket, the timer and the ended flag that the
 * DatagramTask handle can also reach. Whichever side ends the task first goes through
 * DatagramLink::end(). The session is told with DatagramClosed only when the task ends by itself,
 * not when it is cancelled or its queue closes.
 */
#include "tunnel/datagram_task.hpp"

#include "runtime/connection_strand.hpp"
#include "runtime/ignore_end.hpp"
#include "tunnel/tunnel_limits.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <vector>

namespace lumenrift::tunnel {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// What the parts of one datagram task share. Touched on its strand only.
class DatagramLink : public std::enable_shared_from_this<DatagramLink> {
public:
    // The socket and the timer are built on the strand, so it has to be declared before them.
    explicit DatagramLink(const asio::any_io_executor& executor)
        : strand(runtime::connection_strand(executor)), socket(strand), idle(strand) {}

    // Posting to the strand is what lets other threads call this; the captured pointer keeps the
    // link alive until the handler has run.
    void cancel() {
        asio::post(strand, [self = shared_from_this()] { self->end(); });
    }

    // True for the call that ended the task.
    bool end() {
        // Closing the socket and cancelling the timer complete the pending receive and idle wait,
        // and both coroutines then see `ended` and return. The sending loop may be waiting at its
        // queue instead, and notices at the next datagram or when the queue closes.
        if (ended) return false;
        ended = true;
        error_code ignored;
        socket.close(ignored);
        idle.cancel();
        return true;
    }

    asio::any_io_executor strand;
    udp::socket socket;
    asio::steady_timer idle;
    // Starts at creation, so a peer without any traffic still gets the whole idle limit.
    Clock::time_point last_pass = Clock::now();
    bool ended = false;
};

void DatagramTask::cancel() const {
    if (link_) link_->cancel();
}

namespace {

// An earlier datagram found no listener: the system reports it on a later
// receive, and the peer's session goes on.
bool is_connection_reset(const error_code& ec) {
    return ec == asio::error::connection_refused || ec == asio::error::connection_reset;
}

class DatagramRun : public std::enable_shared_from_this<DatagramRun> {
public:
    DatagramRun(std::shared_ptr<DatagramLink> link, DatagramTaskArgs args) : link_(std::move(link)), args_(std::move(args)) {}

    // Sends what the relay delivered; ends when the session removes the peer.
    asio::awaitable<void> send_to_local() {
        auto& link = *link_;
        // Cancelled before it began: there is no socket to close later.
        if (link.ended) co_return;
        error_code ec;
        link.socket.open(args_.target.protocol(), ec);
        if (!ec) link.socket.bind(datagram_bind_address(args_.target.address()), ec);
        // Unlike a cancel, a refused socket is reported to the session through DatagramClosed.
        if (ec) {
            end_by_itself();
            co_return;
        }
        auto self = shared_from_this();
        // Spawned only once the socket is bound, since receiving needs it open. Each lambda holds
        // `self`, which keeps the run and its arguments alive.
        asio::co_spawn(link.strand, [self]() -> asio::awaitable<void> { co_await self->receive_from_local(); }, runtime::ignore_end);
        asio::co_spawn(link.strand, [self]() -> asio::awaitable<void> { co_await self->watch_idle(); }, runtime::ignore_end);
        for (;;) {
            auto datagram = co_await args_.to_local.async_pop(asio::use_awaitable);
            // A closed queue means the session let go of the peer, so the task ends without a
            // DatagramClosed.
            if (!datagram) {
                link.end();
                co_return;
            }
            if (link.ended) co_return;
            link.last_pass = Clock::now();
            // A failed send loses this datagram only.
            co_await link.socket.async_send_to(asio::buffer(*datagram), args_.target,
                                               asio::redirect_error(asio::use_awaitable, ec));
        }
    }

private:
    asio::awaitable<void> receive_from_local() {
        auto& link = *link_;
        std::vector<char> buffer(datagram_buffer_size);
        for (;;) {
            udp::endpoint sender;  // answers from any address or port are taken
            error_code ec;
            const auto n = co_await link.socket.async_receive_from(asio::buffer(buffer), sender,
                                                                   asio::redirect_error(asio::use_awaitable, ec));
            if (link.ended) co_return;
            // Set before the error is examined, so a report of a refused datagram also pushes the
            // idle deadline back.
            link.last_pass = Clock::now();
            if (is_connection_reset(ec)) continue;
            if (ec) {
                end_by_itself();
                co_return;
            }
            if (n > datagram_max) continue;
            args_.outbound.push(
                input::DatagramData{args_.session_tag, args_.origin, with_headroom(buffer.data(), n), args_.voice});
        }
    }

    // One deadline, pushed back by every datagram either way.
    asio::awaitable<void> watch_idle() {
        auto& link = *link_;
        for (;;) {
            // Traffic moves last_pass but does not touch the timer. With a limit of 60 s and a
            // last datagram at 40 s, the timer wakes at 60 s, finds the deadline now at 100 s and
            // waits again.
            const auto deadline = link.last_pass + args_.idle_limit;
            if (Clock::now() >= deadline) {
                end_by_itself();
                co_return;
            }
            link.idle.expires_at(deadline);
            error_code ec;
            co_await link.idle.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (link.ended) co_return;
        }
    }

    // end() returns true once, so at most one DatagramClosed is pushed even if the receiver and
    // the idle watch both give up.
    void end_by_itself() {
        if (link_->end()) args_.outbound.push(input::DatagramClosed{args_.session_tag, args_.origin, args_.voice});
    }

    std::shared_ptr<DatagramLink> link_;
    DatagramTaskArgs args_;
};

}  // namespace

// The returned handle can cancel before the coroutine has begun; send_to_local() then finds
// `ended` set and opens nothing.
DatagramTask start_datagram_task(const asio::any_io_executor& executor, DatagramTaskArgs args) {
    auto link = std::make_shared<DatagramLink>(executor);
    auto run = std::make_shared<DatagramRun>(link, std::move(args));
    asio::co_spawn(
        link->strand, [run]() -> asio::awaitable<void> { co_await run->send_to_local(); }, runtime::ignore_end);
    return DatagramTask(std::move(link));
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

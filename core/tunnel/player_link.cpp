#include "tunnel/player_link.hpp"

#include "net/until_empty.hpp"
#include "runtime/wakeup.hpp"
#include "tunnel/players.hpp"
#include "tunnel/session_state.hpp"
#include "tunnel/payload_headroom.hpp"
#include "tunnel/tunnel_limits.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>
#include <array>
#include <span>
#include <utility>

namespace lumenrift::tunnel {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Chunks handed to the system in one write at most.
constexpr std::size_t gathered_chunks = 16;

using Pieces = std::array<asio::const_buffer, gathered_chunks>;

struct Gathered {
    std::size_t chunks = 0;
    std::uint64_t bytes = 0;
};

// The front of the queue as the pieces of one write.
Gathered gather(const std::deque<LocalChunk>& queue, Pieces& pieces) {
    Gathered gathered;
    gathered.chunks = std::min(queue.size(), gathered_chunks);
    for (std::size_t i = 0; i < gathered.chunks; ++i) {
        const auto& chunk = queue[i];
        pieces[i] = asio::buffer(chunk.bytes.data() + chunk.offset, chunk.size());
        gathered.bytes += chunk.size();
    }
    return gathered;
}

}  // namespace

PlayerLink::PlayerLink(SessionState& session, std::string conn_id, bool is_signaling, tcp::endpoint target)
    : conn(std::move(conn_id)),
      signaling(is_signaling),
      stream(session.outbox.open_stream()),
      session_(session),
      target_(std::move(target)),
      socket_(session.executor),
      deadline_(session.executor),
      to_local_ready_(std::make_unique<runtime::Wakeup>(session.executor)) {}

PlayerLink::~PlayerLink() {
    drop_queued();
    session_.local.forget(*this, wake_due_, lingering_ticket_);
}

void PlayerLink::deliver(LocalChunk chunk) {
    if (state_ == State::dropped || state_ == State::done) {
        session_.pool->give(std::move(chunk.bytes));
        return;
    }
    const auto size = chunk.size();
    to_local_.push_back(std::move(chunk));
    queued_more(size);
}

void PlayerLink::deliver_copy(std::span<const char> bytes) {
    if (state_ == State::dropped || state_ == State::done || bytes.empty()) return;
    // Behind the last queued chunk when it has room and is not being written.
    if (to_local_.size() > writing_) {
        auto& tail = to_local_.back().bytes;
        if (tail.capacity() - tail.size() >= bytes.size()) {
            std::memcpy(tail.data() + tail.size(), bytes.data(), bytes.size());
            tail.set_size(tail.size() + bytes.size());
            return queued_more(bytes.size());
        }
    }
    auto buffer = session_.pool->take(bytes.size());
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    buffer.set_size(bytes.size());
    to_local_.push_back(LocalChunk{std::move(buffer), 0});
    queued_more(bytes.size());
}

void PlayerLink::queued_more(std::uint64_t size) {
    if (queued_ == 0) last_progress_ = std::chrono::steady_clock::now();
    queued_ += size;
    session_.local.queued_more(*this, size, !std::exchange(wake_due_, true));
}

void PlayerLink::queued_less(std::uint64_t size) {
    last_progress_ = std::chrono::steady_clock::now();
    size = std::min(queued_, size);
    queued_ -= size;
    session_.local.queued_less(size);
}

void PlayerLink::wake() {
    wake_due_ = false;
    // A writer that waits is spared the trip: what the socket takes at once
    // is written here, and the writer is woken only for the rest.
    if (state_ == State::open && writing_ == 0 && socket_.non_blocking() && !to_local_.empty()) {
        write_now();
        if (to_local_.empty()) return;
    }
    to_local_ready_->notify();
}

void PlayerLink::write_now() {
    Pieces pieces;
    const auto gathered = gather(to_local_, pieces);
    error_code ec;
    const auto written = socket_.write_some(std::span(pieces.data(), gathered.chunks), ec);
    // A full socket or a failure is the writer's to find.
    if (!ec) written_out(written);
}

void PlayerLink::written_out(std::uint64_t bytes) {
    for (auto left = bytes; left > 0;) {
        auto& front = to_local_.front();
        if (front.size() > left) {
            front.offset += left;
            break;
        }
        left -= front.size();
        session_.pool->give(std::move(front.bytes));
        to_local_.pop_front();
    }
    queued_less(bytes);
}

void PlayerLink::cancel() {
    const bool was_open = state_ == State::open;
    if (!stop()) return;
    // The local writer writes what is queued, then ends.
    if (was_open) {
        drain_from_ = std::chrono::steady_clock::now();
        deadline_.cancel();
        if (queued_ > 0) linger();
    }
    to_local_ready_->notify();
}

bool PlayerLink::stop() {
    if (state_ != State::connecting && state_ != State::open) return false;
    stop_reading_.emit(asio::cancellation_type::terminal);
    if (state_ == State::open) {
        state_ = State::closing;
        return true;
    }
    // A connect in progress is abandoned; nothing else uses the socket yet.
    state_ = State::done;
    close();
    return true;
}

void PlayerLink::linger() {
    lingering_ticket_ = session_.local.linger(*this);
}

void PlayerLink::abort() {
    stop();
    drop_connection();
}

void PlayerLink::close() {
    error_code ignored;
    socket_.close(ignored);
}

void PlayerLink::drop_connection() {
    if (state_ != State::done) state_ = State::dropped;
    drop_queued();
    close();
    deadline_.cancel();
    // The local writer ends without writing more.
    to_local_ready_->notify();
}

void PlayerLink::drop_queued() {
    for (auto& chunk : to_local_) session_.pool->give(std::move(chunk.bytes));
    to_local_.clear();
    queued_less(queued_);
}

asio::awaitable<void> PlayerLink::run() {
    if (!co_await connect()) co_return;
    error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    net::watch_unread(socket_);
    // write_now() must never wait for the local server.
    socket_.non_blocking(true, ignored);
    // Named: temporaries of a co_await expression have been destroyed twice
    // by some compilers.
    auto all = read_local() && write_local() && watch_draining();
    co_await std::move(all);
}

// False when the task ends here.
asio::awaitable<bool> PlayerLink::connect() {
    if (state_ != State::connecting) co_return false;
    const auto limit = session_.timings.local_connect_limit;
    deadline_.expires_after(limit);
    // Whichever ends first cancels the other; a cancel closes the socket.
    auto [order, ec, timer_ec] =
        co_await asio::experimental::make_parallel_group(socket_.async_connect(target_, asio::deferred),
                                                         deadline_.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_ec;
    if (state_ != State::connecting) co_return false;
    const bool timed_out = order[0] == 1;
    if (!timed_out && !ec) {
        state_ = State::open;
        co_return true;
    }
    state_ = State::done;
    const auto reason = timed_out ? "Local server connect timeout after " + std::to_string(limit.count()) + "ms"
                                  : ec.message();
    session_.handle->emit(event::Log{"Could not reach a local server on " + address_text(target_) + ": " + reason});
    close();
    player_ended(session_, *this);
    co_return false;
}

asio::awaitable<void> PlayerLink::read_local() {
    co_await copy_to_relay();
    if (state_ != State::open) co_return;
    // Ended by itself: what still waits for the local server is dropped.
    drop_connection();
    player_ended(session_, *this);
}

asio::awaitable<void> PlayerLink::copy_to_relay() {
    auto& session = session_;
    for (;;) {
        // Paused while its own bytes are over its share of a full backlog;
        // woken by the writer when that may have changed.
        while (!session.outbox.may_read(stream) && state_ == State::open) {
            const auto stalls = session.stalls;
            co_await session.drained.wait();
            if (state_ == State::open && session.stalls != stalls && !session.outbox.may_read(stream)) {
                session.handle->emit(event::Log{"Relay connection is stalled — disconnecting paused players."});
                co_return;
            }
        }
        if (state_ != State::open) co_return;
        auto buffer = session.pool->take(payload_headroom + read_chunk_size);
        error_code ec;
        const auto n = co_await socket_.async_read_some(
            net::until_empty(asio::buffer(buffer.data() + payload_headroom, session.read_size)),
            asio::bind_cancellation_slot(stop_reading_.slot(), asio::redirect_error(asio::use_awaitable, ec)));
        if (state_ != State::open || ec || n == 0) {
            session.pool->give(std::move(buffer));
            co_return;
        }
        buffer.set_size(payload_headroom + n);
        send_player_data(session, *this, std::move(buffer));
    }
}

asio::awaitable<void> PlayerLink::write_local() {
    Pieces pieces;
    for (;;) {
        if (state_ == State::dropped) break;
        if (to_local_.empty()) {
            if (state_ == State::closing) break;
            co_await to_local_ready_->wait();
            continue;
        }
        // What has piled up goes to the system in one write.
        const auto gathered = gather(to_local_, pieces);
        error_code ec;
        writing_ = gathered.chunks;
        co_await asio::async_write(socket_, std::span(pieces.data(), gathered.chunks),
                                   asio::redirect_error(asio::use_awaitable, ec));
        writing_ = 0;
        // Dropped meanwhile: the chunks are gone already.
        if (state_ == State::dropped) break;
        // After a failure too: the writer ends, and what it took is done with.
        written_out(gathered.bytes);
        if (ec) break;
        if (state_ == State::closing) drain_from_ = std::chrono::steady_clock::now();
    }
    state_ = State::done;
    deadline_.cancel();
    drop_queued();
    session_.local.stop_lingering(std::exchange(lingering_ticket_, 0));
    player_ended(session_, *this);
    // The local server sees the end of the stream once all was written.
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
}

// A local server that stops reading once its player is gone must not hold
// the connection and what is queued for it for ever.
asio::awaitable<void> PlayerLink::watch_draining() {
    const auto limit = session_.timings.stall_limit;
    for (;;) {
        if (state_ == State::open) {
            deadline_.expires_at(asio::steady_timer::time_point::max());
        } else if (state_ == State::closing) {
            deadline_.expires_at(drain_from_ + limit);
        } else {
            co_return;
        }
        error_code ec;
        co_await deadline_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (state_ == State::closing && std::chrono::steady_clock::now() >= drain_from_ + limit) {
            drop_connection();
            co_return;
        }
    }
}

std::string address_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    std::string text;
    if (address.is_v6()) {
        text = '[';
        text += address.to_string();
        text += ']';
    } else {
        text = address.to_string();
    }
    text += ':';
    text += std::to_string(endpoint.port());
    return text;
}

}  // namespace lumenrift::tunnel

#include "tunnel/player_link.hpp"

#include "tunnel/tunnel_task_end.hpp"
#include "net/until_empty.hpp"
#include "runtime/wakeup.hpp"
#include "tunnel/players.hpp"
#include "tunnel/session_state.hpp"
#include "tunnel/tunnel_input.hpp"
#include "tunnel/tunnel_limits.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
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
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Chunks handed to the system in one write at most.
constexpr std::size_t gathered_chunks = 16;
// Bytes delivered to local writers before they are woken, whatever follows.
constexpr std::uint64_t wake_after = 262'144;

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

PlayerLink::PlayerLink(std::shared_ptr<SessionState> session, std::string conn_id, std::uint64_t sequence,
                       tcp::endpoint target)
    : conn(std::move(conn_id)),
      seq(sequence),
      session_(std::move(session)),
      target_(std::move(target)),
      socket_(session_->executor),
      deadline_(session_->executor),
      to_local_ready_(std::make_unique<runtime::Wakeup>(session_->executor)) {}

PlayerLink::~PlayerLink() { session_->lingering.remove(lingering_ticket_); }

void PlayerLink::start() {
    asio::co_spawn(
        session_->executor, [self = shared_from_this()]() -> asio::awaitable<void> { co_await self->run(); },
        tunnel_task_end(session_->handle, "a player's connection"));
}

void PlayerLink::deliver(LocalChunk chunk) {
    if (writer_done_ || writer_stopped_) {
        session_->pool->give(std::move(chunk.bytes));
        return;
    }
    const auto size = chunk.size();
    to_local_.push_back(std::move(chunk));
    queued_more(size);
}

void PlayerLink::deliver_copy(std::span<const char> bytes) {
    if (writer_done_ || writer_stopped_ || bytes.empty()) return;
    // Behind the last queued chunk when it has room and is not being written.
    if (to_local_.size() > writing_) {
        auto& tail = to_local_.back().bytes;
        if (tail.capacity() - tail.size() >= bytes.size()) {
            std::memcpy(tail.data() + tail.size(), bytes.data(), bytes.size());
            tail.set_size(tail.size() + bytes.size());
            return queued_more(bytes.size());
        }
    }
    auto buffer = session_->pool->take(bytes.size());
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    buffer.set_size(bytes.size());
    to_local_.push_back(LocalChunk{std::move(buffer), 0});
    queued_more(bytes.size());
}

void PlayerLink::queued_more(std::uint64_t size) {
    if (queued_ == 0) last_progress_ = std::chrono::steady_clock::now();
    queued_ += size;
    session_->local_queued += size;
    if (!wake_due_) {
        wake_due_ = true;
        session_->unwoken.push_back(shared_from_this());
    }
    // A relay that keeps sending must not hold the local servers back.
    session_->unwoken_bytes += size;
    if (session_->unwoken_bytes >= wake_after) session_->wake_local_writers();
}

void PlayerLink::queued_less(std::uint64_t size) {
    last_progress_ = std::chrono::steady_clock::now();
    size = std::min(queued_, size);
    queued_ -= size;
    session_->local_queued -= std::min(session_->local_queued, size);
    session_->local_progress();
}

void PlayerLink::wake() {
    wake_due_ = false;
    // A writer that waits is spared the trip: what the socket takes at once
    // is written here, and the writer is woken only for the rest.
    if (connected_ && writing_ == 0 && socket_.non_blocking() && !cancelled_ && !writer_done_ && !writer_stopped_ &&
        !to_local_.empty()) {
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
        session_->pool->give(std::move(front.bytes));
        to_local_.pop_front();
    }
    queued_less(bytes);
}

void PlayerLink::cancel() {
    if (!stop()) return;
    // The local writer writes what is queued, then ends.
    if (connected_ && !writer_done_) {
        watch_draining();
        if (queued_ > 0) linger();
    }
    to_local_ready_->notify();
}

bool PlayerLink::stop() {
    if (cancelled_) return false;
    cancelled_ = true;
    stop_reading_.emit(asio::cancellation_type::terminal);
    // A connect in progress is abandoned; nothing else uses the socket yet.
    if (!connected_) close();
    return true;
}

void PlayerLink::linger() {
    lingering_ticket_ = session_->lingering.add(weak_from_this());
    session_->keep_local_budget();
}

// A local server that stops reading once its player is gone must not hold
// the connection and what is queued for it for ever.
void PlayerLink::watch_draining() {
    deadline_.expires_after(session_->timings.stall_limit);
    deadline_.async_wait([self = shared_from_this()](error_code ec) {
        if (!ec && !self->writer_done_) self->drop_connection();
    });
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
    writer_stopped_ = true;
    drop_queued();
    close();
    // The local writer ends without writing more.
    to_local_ready_->notify();
}

void PlayerLink::drop_queued() {
    for (auto& chunk : to_local_) session_->pool->give(std::move(chunk.bytes));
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
    asio::co_spawn(
        session_->executor, [self = shared_from_this()]() -> asio::awaitable<void> { co_await self->write_local(); },
        tunnel_task_end(session_->handle, "a player's local writer"));
    co_await copy_to_relay();
    if (cancelled_) co_return;
    // Ended by itself: what still waits for the local server is dropped.
    drop_connection();
    player_ended(*session_, *this);
}

// False when the task ends here.
asio::awaitable<bool> PlayerLink::connect() {
    if (cancelled_) co_return false;
    const auto limit = session_->timings.local_connect_limit;
    deadline_.expires_after(limit);
    deadline_.async_wait([self = shared_from_this()](error_code ec) {
        if (ec || self->connected_ || self->cancelled_) return;
        self->timed_out_ = true;
        self->close();
    });
    error_code ec;
    co_await socket_.async_connect(target_, asio::redirect_error(asio::use_awaitable, ec));
    deadline_.cancel();
    if (cancelled_) co_return false;
    if (!ec && !timed_out_) {
        connected_ = true;
        co_return true;
    }
    const auto reason = timed_out_ ? "Local server connect timeout after " + std::to_string(limit.count()) + "ms"
                                   : ec.message();
    session_->handle->emit(event::Log{"Could not reach a local server on " + address_text(target_) + ": " + reason});
    close();
    player_ended(*session_, *this);
    co_return false;
}

// Returns when the local server or the relay side ends, or on cancel.
asio::awaitable<void> PlayerLink::copy_to_relay() {
    auto& session = *session_;
    for (;;) {
        // Paused while its own bytes are over its share of a full backlog;
        // woken by the writer when that may have changed.
        while (!session.outbox.may_read(seq) && !cancelled_) {
            const auto stalls = session.stalls;
            co_await session.drained.wait();
            if (!cancelled_ && session.stalls != stalls && !session.outbox.may_read(seq)) {
                session.handle->emit(event::Log{"Relay connection is stalled — disconnecting paused players."});
                co_return;
            }
        }
        if (cancelled_) co_return;
        auto buffer = session.pool->take(payload_headroom + read_chunk_size);
        error_code ec;
        const auto n = co_await socket_.async_read_some(
            net::until_empty(asio::buffer(buffer.data() + payload_headroom, session.read_size)),
            asio::bind_cancellation_slot(stop_reading_.slot(), asio::redirect_error(asio::use_awaitable, ec)));
        if (cancelled_ || ec || n == 0) {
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
        if (writer_stopped_) break;
        if (to_local_.empty()) {
            if (cancelled_) break;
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
        if (writer_stopped_) break;
        // After a failure too: the writer ends, and what it took is done with.
        written_out(gathered.bytes);
        if (ec) break;
        if (cancelled_) watch_draining();
    }
    writer_done_ = true;
    deadline_.cancel();
    drop_queued();
    session_->lingering.remove(std::exchange(lingering_ticket_, 0));
    player_ended(*session_, *this);
    // The local server sees the end of the stream once all was written.
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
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

#include "tunnel/relay_session.hpp"

#include "tunnel/datagrams.hpp"
#include "tunnel/players.hpp"
#include "tunnel/relay_binary_handler.hpp"
#include "tunnel/relay_messages_out.hpp"
#include "tunnel/relay_text_handler.hpp"
#include "tunnel/session_state.hpp"
#include "tunnel/tunnel_limits.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

namespace lumenrift::tunnel {

namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

// The owner takes events on a thread of its own, which tells nobody when it
// did: while too many wait, the reader looks again after a short while.
asio::awaitable<void> wait_for_event_room(SessionState& session) {
    constexpr auto look_again = std::chrono::milliseconds(5);
    session.event_room_timer.expires_after(look_again);
    boost::system::error_code ec;
    co_await session.event_room_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Whether the owner lets events pile up. The queue is looked at only once
// many were emitted since the last look, so that a read takes no lock.
bool events_pile_up(SessionState& session) {
    const auto emitted = session.handle->events_emitted();
    if (emitted - session.events_looked_at < event_backlog_limit / 4) return false;
    if (session.handle->events_waiting() > event_backlog_limit) return true;
    session.events_looked_at = emitted;
    return false;
}

// Returns once the relay may be read again, or the session ended. The
// writer takes the tunnel's own messages before anything else, so the relay
// that reads at all soon lets the reader go on.
asio::awaitable<void> wait_until_readable(SessionState& session) {
    while (!session.ended) {
        if (session.owes_relay_too_much()) {
            session.local.wake_local_writers();
            co_await session.replies_taken.wait();
        } else if (session.holds_relay_back()) {
            co_await session.local.wait_for_room();
        } else if (events_pile_up(session)) {
            session.local.wake_local_writers();
            co_await wait_for_event_room(session);
        } else {
            break;
        }
    }
}

// Reads the relay and acts on each message where it was read: player data
// goes from here to the local writer, a datagram to its local socket. The
// buffer of a message handed on is replaced from the pool; a read is never
// cut short mid-frame. Once the session has ended it reads on only until the
// writer has closed the connection.
asio::awaitable<void> read_relay(SessionState& session, RelaySocket& socket) {
    auto& pool = *session.pool;
    auto buffer = pool.take(BufferPool::large);
    for (;;) {
        co_await wait_until_readable(session);
        if (session.ended) break;
        // Local writers start once no more frames are at hand.
        if (!socket.read_ready()) session.local.wake_local_writers();
        const auto outcome = co_await socket.read(buffer);
        if (session.ended) break;
        if (outcome.kind == ReadKind::text) {
            const bool was_registered = session.registered;
            const bool register_again = handle_text_frame(session, outcome.message);
            if (!was_registered && session.registered) {
                for (; session.owed_pings > 0; --session.owed_pings) session.ping();
            }
            if (!register_again) continue;
        } else if (outcome.kind == ReadKind::binary) {
            const auto size = outcome.message.size();
            handle_binary_frame(session, outcome.message, buffer);
            // A relay sends messages of much the same size: the next buffer
            // has room for one like this.
            if (buffer.capacity() == 0) buffer = pool.take(std::max(BufferPool::large, size));
            continue;
        } else if (outcome.kind == ReadKind::ping) {
            session.send_pong(outcome.message);
            continue;
        } else if (outcome.kind == ReadKind::failed) {
            session.handle->emit(event::Log{"Socket error: " + outcome.error});
        } else if (outcome.kind == ReadKind::dropped) {
            // Only the writer drops a live session's connection; it ends the
            // session as broken.
            break;
        }
        session.end_for(SessionEndReason::relay_ended);
        break;
    }
    pool.give(std::move(buffer));
}

// The only writer of the connection. It takes frames in the outbox's order,
// as many at a time as one write takes; frames a write left unbegun go back,
// so that what came meanwhile can go first. Once the session is over it
// writes what is left, then closes the connection; a failed or stalled write
// ends the session as broken.
asio::awaitable<void> write_relay(SessionState& session, RelaySocket& socket) {
    auto& outbox = session.outbox;
    const auto limit = session.timings.send_limit;
    std::array<WriterItem, write_batch_max> batch;
    std::array<OutgoingFrame*, write_batch_max> frames{};
    for (;;) {
        std::size_t count = 0;
        const auto now = std::chrono::steady_clock::now();
        for (; count < batch.size(); ++count) {
            auto item = outbox.take(now);
            if (!item) break;
            batch[count] = std::move(*item);
            frames[count] = &batch[count].frame;
        }
        if (count == 0) {
            if (session.writer_closed) break;
            co_await session.writer_wake.wait();
            continue;
        }
        session.frames_taken();
        const auto written = co_await socket.write(std::span<OutgoingFrame* const>(frames.data(), count), limit);
        const std::size_t done = written ? std::min(*written, count) : 0;
        session.read_size = std::min(read_chunk_size, socket.frame_size());
        for (auto i = count; i > done; --i) {
            outbox.put_back(std::move(batch[i - 1]));
            batch[i - 1] = WriterItem{};
        }
        // Local bytes leave the backlog whatever the outcome.
        for (std::size_t i = 0; i < done; ++i) {
            session.frame_done(batch[i], true);
            batch[i] = WriterItem{};
        }
        if (!written) {
            socket.abort();
            session.writer_closed = true;
            session.drop_unwritten();
            session.end_for(SessionEndReason::relay_broken);
            co_return;
        }
        // A write the socket took at once gave nothing else a turn: with
        // more to write, the tunnel's readers get theirs first.
        if (!outbox.empty()) co_await asio::post(session.executor, asio::use_awaitable);
    }
    co_await socket.close();
}

// Ticks at start + n * interval; late ticks follow one another at once.
asio::awaitable<void> tick_pings(SessionState& session) {
    const auto interval = session.timings.ping_interval;
    auto next = std::chrono::steady_clock::now();
    while (!session.ended) {
        next += interval;
        session.ping_timer.expires_at(next);
        boost::system::error_code ec;
        co_await session.ping_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec || session.ended) co_return;
        session.pool->release_unused();
        if (session.registered) {
            session.ping();
        } else {
            ++session.owed_pings;
        }
    }
}

// Waits for the end, then ends the session's players and datagram peers,
// wakes every task of the session and lets the writer finish.
asio::awaitable<void> end_when_due(SessionState& session, SessionContext& context) {
    auto& handle = *context.handle;
    while (session.end_reason == SessionEndReason::none) co_await session.end_found.wait();
    if (session.end_reason == SessionEndReason::relay_broken)
        handle.emit(event::Log{"Relay connection is stalled or broken."});
    context.live = nullptr;

    // Player connections and datagram peers end with the session.
    session.ended = true;
    session.local.wake_local_writers();
    end_all_players(session);
    handle.player_count = 0;
    handle.emit(event::PlayerCount{0});
    end_all_datagram_sessions(session);
    handle.public_voice_port = 0;
    handle.emit(event::VoicePort{std::nullopt});

    session.ping_timer.cancel();
    session.stall_timer.cancel();
    session.over_limit_begun.notify();
    session.local.end();
    session.event_room_timer.cancel();
    session.drained.notify();
    session.replies_taken.notify();
    context.socket.abort_after(context.timings.close_limit);
    // The writer writes what is queued, then closes the connection.
    session.writer_closed = true;
    session.writer_wake.notify();
    context.ended(SessionEnd{session.end_reason != SessionEndReason::stop, session.registered, nullptr});
    co_return;
}

}  // namespace

// GCC 12 takes the coroutine frame's own operator delete for a mismatch with
// the allocation it inlined for this function, a false alarm.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<SessionEnd> run_session(SessionContext context) {
    auto owned = std::make_unique<SessionState>(context.handle, context.settings, context.timings, context.executor,
                                                context.pool);
    auto& session = *owned;
    context.handle->emit(event::Log{"Connected. Registering…"});
    session.send_text(register_message(register_flags_of(*context.settings)));
    context.live = &session;
    if (context.stopped) session.end_for(SessionEndReason::stop);
    // The reader starts at once, and frames that came with the handshake's
    // answer are already at hand: the registration goes first.
    // Named: temporaries of a co_await expression have been destroyed twice
    // by some compilers.
    auto all = write_relay(session, context.socket) && read_relay(session, context.socket) && tick_pings(session) &&
               session.watch_stalls() && end_when_due(session, context);
    co_await std::move(all);
    co_return SessionEnd{session.end_reason != SessionEndReason::stop, session.registered, std::move(owned)};
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace lumenrift::tunnel

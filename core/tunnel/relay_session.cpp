#include "tunnel/relay_session.hpp"

#include "runtime/ignore_end.hpp"
#include "tunnel/datagrams.hpp"
#include "tunnel/players.hpp"
#include "tunnel/relay_binary_handler.hpp"
#include "tunnel/relay_messages_out.hpp"
#include "tunnel/relay_text_handler.hpp"
#include "tunnel/session_state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <exception>
#include <span>

namespace lumenrift::tunnel {

namespace {

namespace asio = boost::asio;

// Queued items handled per wake-up at most, so that other work on the same
// thread has its turn.
constexpr int drain_batch = 64;

// Reads the relay into the inbox, one message at a time: the next read starts
// only when the session has handed the buffer back, so one buffer serves the
// whole connection and a read is never cut short mid-frame.
asio::awaitable<void> read_relay(std::shared_ptr<RelaySocket> socket, QueueReceiver<std::string> returned,
                                 QueueSender<TunnelInput> inbox, std::uint64_t tag) {
    std::string buffer;
    for (;;) {
        auto outcome = co_await socket->read(buffer);
        const bool more = outcome.kind == ReadKind::text || outcome.kind == ReadKind::binary;
        if (!inbox.push(input::RelayRead{tag, std::move(outcome), std::move(buffer)}) || !more) co_return;
        auto back = co_await returned.async_pop(asio::use_awaitable);
        if (!back) co_return;
        buffer = std::move(*back);
    }
}

// The only writer of the connection. When the session lets go of the queue,
// it closes the connection; a failed or late write reports the relay broken.
asio::awaitable<void> write_relay(std::shared_ptr<RelaySocket> socket, QueueReceiver<WriterItem> items,
                                  QueueSender<TunnelInput> inbox, std::uint64_t tag,
                                  std::shared_ptr<std::atomic<std::uint64_t>> backlog, std::chrono::milliseconds limit) {
    for (;;) {
        auto item = co_await items.async_pop(asio::use_awaitable);
        if (!item) {
            co_await socket->close();
            co_return;
        }
        // Frames already queued are written without waiting for the executor again.
        for (int taken = 1; item; ++taken) {
            const auto written = co_await socket->write(item->frame, limit);
            // Player bytes leave the backlog whatever the outcome.
            take_off(*backlog, item->counted);
            if (!written) {
                socket->abort();
                inbox.push(input::RelayBroken{tag});
                co_return;
            }
            item = taken < drain_batch ? items.try_pop() : std::nullopt;
        }
    }
}

// Ticks at start + n * interval; late ticks follow one another at once.
asio::awaitable<void> tick_pings(std::shared_ptr<asio::steady_timer> timer, std::chrono::milliseconds interval,
                                 QueueSender<TunnelInput> inbox, std::uint64_t tag) {
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        next += interval;
        timer->expires_at(next);
        boost::system::error_code ec;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !inbox.push(input::TimerFired{tag})) co_return;
    }
}

template <class T>
bool ours(const T& item, std::uint64_t tag) {
    return item.tag == tag;
}

}  // namespace

// GCC 12 takes the coroutine frame's own operator delete for a mismatch with
// the allocation it inlined for this function, a false alarm.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<bool> run_session(SessionContext context, unsigned& backoff) {
    auto& handle = *context.handle;
    const auto tag = context.tag;
    auto writer_queue = make_queue<WriterItem>();
    auto writer_sender = writer_queue.sender;
    auto buffer_queue = make_queue<std::string>();
    auto buffer_sender = buffer_queue.sender;
    SessionState session{context.handle, context.settings, context.timings, writer_sender, context.inbox_sender,
                         tag,            context.executor};

    const auto& strand = context.socket->strand();
    asio::co_spawn(strand,
                   write_relay(context.socket, std::move(writer_queue.receiver), context.inbox_sender, tag,
                               session.relay_backlog, context.timings.send_limit),
                   runtime::ignore_end);
    asio::co_spawn(strand, read_relay(context.socket, std::move(buffer_queue.receiver), context.inbox_sender, tag), runtime::ignore_end);

    handle.emit(event::Log{"Connected. Registering…"});
    session.send_text(register_message(register_flags_of(context.settings)));

    auto ping_timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    asio::co_spawn(ping_timer->get_executor(),
                   tick_pings(ping_timer, context.timings.ping_interval, context.inbox_sender, tag), runtime::ignore_end);
    unsigned owed_pings = 0;  // ticks before the relay confirmed the registration
    const auto ping = [&] {
        session.ping_sent_at = std::chrono::steady_clock::now();
        session.send_text(ping_message());
    };

    bool reconnect = true;
    bool running = true;
    // What is already waiting is taken without another trip through the
    // executor, up to a bound that lets other work on this thread have its turn.
    int taken = drain_batch;
    while (running) {
        std::optional<TunnelInput> next;
        if (taken < drain_batch) next = context.inbox.try_pop();
        if (next) {
            ++taken;
        } else {
            next = co_await context.inbox.async_pop(asio::use_awaitable);
            if (!next) break;  // the tunnel holds a sender; kept for safety
            taken = 0;
        }
        std::visit(
            [&](auto& item) {
                using I = std::decay_t<decltype(item)>;
                if constexpr (std::is_same_v<I, input::Command>) {
                    if (item.closed || !item.command) {
                        reconnect = false;
                        running = false;
                    } else {
                        session.send_text(boost::json::serialize(*item.command));
                    }
                } else if constexpr (std::is_same_v<I, input::RelayRead>) {
                    if (!ours(item, tag)) return;
                    switch (item.outcome.kind) {
                        case ReadKind::text: {
                            const bool was_registered = session.registered;
                            if (handle_text_frame(session, item.bytes, backoff)) running = false;
                            if (!was_registered && session.registered) {
                                for (; owed_pings > 0; --owed_pings) ping();
                            }
                            break;
                        }
                        case ReadKind::binary:
                            handle_binary_frame(session, item.bytes);
                            break;
                        case ReadKind::closed:
                            running = false;
                            break;
                        case ReadKind::dropped:
                            // Only the writer drops a live session's connection; its
                            // RelayBroken follows and ends the session.
                            return;
                        case ReadKind::failed:
                            handle.emit(event::Log{"Socket error: " + item.outcome.error});
                            running = false;
                            break;
                    }
                    if (running) buffer_sender.push(std::move(item.bytes));
                } else if constexpr (std::is_same_v<I, input::RelayBroken>) {
                    if (!ours(item, tag)) return;
                    handle.emit(event::Log{"Relay connection is stalled or broken."});
                    running = false;
                } else if constexpr (std::is_same_v<I, input::PlayerData>) {
                    if (ours(item, tag)) on_player_data(session, item);
                } else if constexpr (std::is_same_v<I, input::PlayerClosed>) {
                    if (ours(item, tag)) on_player_closed(session, item);
                } else if constexpr (std::is_same_v<I, input::DatagramData>) {
                    if (ours(item, tag)) on_datagram_data(session, item);
                } else if constexpr (std::is_same_v<I, input::DatagramClosed>) {
                    if (ours(item, tag)) on_datagram_closed(session, item);
                } else if constexpr (std::is_same_v<I, input::TimerFired>) {
                    if (!ours(item, tag)) return;
                    if (session.registered) {
                        ping();
                    } else {
                        ++owed_pings;
                    }
                }
                // A connect attempt's result can only be stale here.
            },
            *next);
    }

    // Player connections and datagram peers end with the session.
    end_all_players(session);
    handle.player_count = 0;
    handle.emit(event::PlayerCount{0});
    end_all_datagram_sessions(session);
    handle.public_voice_port = 0;
    handle.emit(event::VoicePort{std::nullopt});

    ping_timer->cancel();
    context.socket->abort_after(context.timings.close_limit);
    // Letting go of the writer's queue makes it close the connection.
    writer_sender.close();
    session.writer = {};
    buffer_sender.close();
    co_return reconnect;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace lumenrift::tunnel

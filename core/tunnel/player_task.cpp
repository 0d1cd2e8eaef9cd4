/*
 * Runs one player's connection to a local server as two coroutines on one strand. The first
 * connects, starts the local writer, then reads from the server and pushes what it gets to the
 * outbound queue, pausing while the relay backlog is over its limit. The writer pops chunks from
 * its own queue and writes them to the same socket. Both steer by the flags in the shared link,
 * which cancel() and abort() set from outside by posting to the strand.
 */
#include "tunnel/player_task.hpp"

#include "runtime/connection_strand.hpp"
#include "runtime/ignore_end.hpp"
#include "tunnel/tunnel_limits.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <exception>
#include <vector>

namespace lumenrift::tunnel {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// What the two tasks of one connection share. Touched on its strand only.
class PlayerLink : public std::enable_shared_from_this<PlayerLink> {
public:
    // The socket and both timers are built on the strand, so `strand` has to stay declared before
    // them: members are initialised in order of declaration.
    explicit PlayerLink(const asio::any_io_executor& executor)
        : strand(runtime::connection_strand(executor)), socket(strand), connect_deadline(strand), pause(strand) {}

    // Posted, as the caller may be off the strand; the captured pointer keeps the link alive until
    // the handler runs. A connected socket stays open, so the writer can still send what is
    // queued.
    void cancel() {
        asio::post(strand, [self = shared_from_this()] {
            self->cancelled = true;
            self->pause.cancel();
            self->stop_reading.emit(asio::cancellation_type::terminal);
            // A connect in progress is abandoned; nothing else uses the socket yet.
            if (!self->connected) self->close();
        });
    }

    // Unlike cancel(), closes a connected socket too: a write under way fails, and chunks popped
    // later are discarded because writer_stopped is set.
    void abort() {
        asio::post(strand, [self = shared_from_this()] {
            self->cancelled = true;
            self->writer_stopped = true;
            self->pause.cancel();
            self->stop_reading.emit(asio::cancellation_type::terminal);
            self->close();
        });
    }

    // May run more than once for a connection, for example at the deadline and again in connect();
    // errors are ignored for that reason.
    void close() {
        error_code ignored;
        socket.close(ignored);
    }

    asio::any_io_executor strand;
    tcp::socket socket;
    asio::steady_timer connect_deadline;
    asio::steady_timer pause;
    // Bound to the read alone, so emitting it leaves a local write in progress untouched.
    asio::cancellation_signal stop_reading;
    bool cancelled = false;       // the session removed the connection
    bool connected = false;
    bool timed_out = false;       // the local connect ran out of time
    bool writer_stopped = false;  // the player task ended by itself: queued data is dropped
};

void PlayerTask::cancel() const {
    if (link_) link_->cancel();
}

void PlayerTask::abort() const {
    if (link_) link_->abort();
}

namespace {

// Takes its arguments by value: the coroutine outlives the call that starts it, and references
// could dangle.
asio::awaitable<void> write_local(std::shared_ptr<PlayerLink> link, QueueReceiver<LocalChunk> to_local,
                                  SharedCounter queued_to_local, OriginRef origin, QueueSender<TunnelInput> outbound,
                                  std::uint64_t tag) {
    for (;;) {
        auto chunk = co_await to_local.async_pop(asio::use_awaitable);
        if (!chunk) break;
        const auto size = chunk->size();
        // Keeps popping after a stop rather than leaving, so that each discarded chunk is still
        // taken off the queued count.
        if (link->writer_stopped) {
            take_off(*queued_to_local, size);
            continue;
        }
        error_code ec;
        co_await asio::async_write(link->socket, asio::buffer(chunk->bytes.data() + chunk->offset, size),
                                   asio::redirect_error(asio::use_awaitable, ec));
        // Done before the error is looked at, as a chunk whose write failed no longer waits
        // either.
        take_off(*queued_to_local, size);
        if (ec) break;
    }
    // When the reader ends by itself, run() pushes this too, so the receiver can see the same
    // connection closed twice.
    outbound.push(input::PlayerClosed{tag, origin});
    // Nothing more is taken for this connection.
    QueueReceiver<LocalChunk> closed(std::move(to_local));
    // The local server sees the end of the stream once all was written.
    error_code ignored;
    link->socket.shutdown(tcp::socket::shutdown_send, ignored);
}

class PlayerRun {
public:
    PlayerRun(std::shared_ptr<PlayerLink> link, PlayerTaskArgs args) : link_(std::move(link)), args_(std::move(args)) {}

    asio::awaitable<void> run() {
        if (!co_await connect()) co_return;
        error_code ignored;
        link_->socket.set_option(tcp::no_delay(true), ignored);
        // Moves the receiver out of args_, so run() can go through here only once. The writer
        // starts only after a successful connect.
        asio::co_spawn(link_->strand,
                       write_local(link_, std::move(args_.to_local), args_.queued_to_local, args_.origin,
                                   args_.outbound, args_.session_tag),
                       runtime::ignore_end);
        co_await copy_to_relay();
        // On a cancel the socket is left to the writer, which drains its queue and reports the end
        // itself.
        if (link_->cancelled) co_return;
        // Ended by itself: what still waits for the local server is dropped.
        link_->writer_stopped = true;
        link_->close();
        args_.outbound.push(input::PlayerClosed{args_.session_tag, args_.origin});
    }

private:
    // False when the task ends here.
    asio::awaitable<bool> connect() {
        auto& link = *link_;
        if (link.cancelled) co_return false;
        link.connect_deadline.expires_after(args_.timings.local_connect_limit);
        link.connect_deadline.async_wait([link = link_](error_code ec) {
            // Cancelling the timer cannot recall a handler already queued with no error; without
            // the `connected` check it would close a live connection.
            if (ec || link->connected || link->cancelled) return;
            link->timed_out = true;
            link->close();
        });
        error_code ec;
        co_await link.socket.async_connect(args_.target, asio::redirect_error(asio::use_awaitable, ec));
        link.connect_deadline.cancel();
        if (link.cancelled) co_return false;
        // The deadline can close the socket after the connect succeeded but before this coroutine
        // resumes, so a clear `ec` is not enough.
        if (!ec && !link.timed_out) {
            link.connected = true;
            co_return true;
        }
        const auto reason = link.timed_out ? "Local server connect timeout after " +
                                                 std::to_string(args_.timings.local_connect_limit.count()) + "ms"
                                           : ec.message();
        args_.handle->emit(event::Log{"Could not reach a local server on " + address_text(args_.target) + ": " + reason});
        link.close();
        // No writer exists yet, so this is the one report of a failed connect. A cancelled one
        // returns above without any.
        args_.outbound.push(input::PlayerClosed{args_.session_tag, args_.origin});
        co_return false;
    }

    // Returns when the local server or the relay side ends, or on cancel.
    asio::awaitable<void> copy_to_relay() {
        auto& link = *link_;
        auto& backlog = *args_.relay_backlog;
        std::vector<char> buffer(read_chunk_size);
        std::chrono::milliseconds paused{0};
        for (;;) {
            // Checked before a read, not after, so a single read may carry the backlog past the
            // limit.
            while (backlog.load(std::memory_order_relaxed) > relay_backlog_limit) {
                link.pause.expires_after(args_.timings.pause_step);
                error_code ec;
                // The error is ignored because cancel() ends this wait early, and the flag below
                // tells the two cases apart.
                co_await link.pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                if (link.cancelled) co_return;
                // Rounds are counted rather than the clock read, as a busy
                // machine should not cut players off sooner.
                paused += args_.timings.pause_step;
                // With a step of 100 ms and a limit of 1,000 ms, ten rounds pass and the eleventh,
                // at 1,100, ends the connection.
                if (paused > args_.timings.stall_limit) {
                    args_.handle->emit(event::Log{"Relay connection is stalled — disconnecting paused players."});
                    co_return;
                }
            }
            if (link.cancelled) co_return;
            error_code ec;
            const auto n = co_await link.socket.async_read_some(
                asio::buffer(buffer),
                asio::bind_cancellation_slot(link.stop_reading.slot(), asio::redirect_error(asio::use_awaitable, ec)));
            // Bytes that arrive together with a cancel are dropped. End of stream shows up as an
            // error here.
            if (link.cancelled || ec || n == 0) co_return;
            // Counted before the push, so whoever takes the data off the queue finds it in the
            // backlog already; a refused push undoes it.
            backlog.fetch_add(n, std::memory_order_relaxed);
            if (!args_.outbound.push(input::PlayerData{args_.session_tag, args_.origin, with_headroom(buffer.data(), n)})) {
                take_off(backlog, n);
                co_return;
            }
            // Only an unbroken hold-up counts towards the stall limit, not all pauses over the
            // connection's life.
            paused = std::chrono::milliseconds{0};
        }
    }

    std::shared_ptr<PlayerLink> link_;
    PlayerTaskArgs args_;
};

}  // namespace

PlayerTask start_player_task(const asio::any_io_executor& executor, PlayerTaskArgs args) {
    auto link = std::make_shared<PlayerLink>(executor);
    auto run = std::make_shared<PlayerRun>(link, std::move(args));
    // The lambda's copy of `run` keeps the object alive while its member coroutines use it. The
    // returned task holds just the link, enough to cancel or abort.
    asio::co_spawn(
        link->strand, [run]() -> asio::awaitable<void> { co_await run->run(); }, runtime::ignore_end);
    return PlayerTask(std::move(link));
}

std::string address_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    std::string text;
    if (address.is_v6()) {
        // Brackets set the port's colon apart from those inside an IPv6 address.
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

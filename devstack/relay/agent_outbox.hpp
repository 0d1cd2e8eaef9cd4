#pragma once
// Frames waiting for one agent's WebSocket writer, which every player of the
// agent shares. Three lanes, in this order: the relay's own messages
// ("port", "connect", "pong", closes of connections with nothing waiting),
// datagrams, then the players' bytes by turns (stream_turns.hpp). A datagram
// that waited too long is dropped rather than sent late, and only so many
// bytes of them wait.
//
// The backlog is the agent's bound: it counts every lane and the frames being
// written. While it is over its limit, a player whose own bytes waiting are
// over its share of the limit stops reading; the others read on.

#include "relay/out_frame.hpp"
#include "relay/stream_turns.hpp"
#include "runtime/wakeup.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::devstack {

struct OutboxLimits {
    // Bytes waiting, the frames being written included, beyond which players
    // over their share stop reading.
    std::size_t backlog = 8 * 1024 * 1024;
    // Bytes of datagrams that may wait; a new one makes room by dropping the oldest.
    std::size_t datagram_bytes = 64 * 1024;
    // A datagram that waited longer than this when its turn comes is dropped.
    std::chrono::milliseconds datagram_max_wait{50};
};

class AgentOutbox {
public:
    using Clock = std::chrono::steady_clock;

    // `room` is rung when a player held back may read again. `now` is the
    // clock datagrams are timed by.
    AgentOutbox(const boost::asio::any_io_executor& strand, OutboxLimits limits, runtime::Wakeup& room,
                std::function<Clock::time_point()> now = Clock::now);
    AgentOutbox(const AgentOutbox&) = delete;
    AgentOutbox& operator=(const AgentOutbox&) = delete;

    // Each is ignored once closed.
    void push_control(OutFrame frame);
    void push_control_text(std::string text) { push_control(OutFrame{std::move(text), false}); }
    void push_datagram(OutFrame frame);
    // Bytes from player `conn`, behind its earlier ones.
    void push_stream(std::string_view conn, OutFrame frame);
    // The close of `conn`: behind its bytes while any wait, so that it never
    // overtakes them; otherwise with the relay's own messages.
    void push_close(std::string_view conn, std::string text);

    // Whether player `conn` may read more now; when not, `room` rings once it may.
    bool may_take(std::string_view conn);

    bool over_limit() const { return total_ > limits_.backlog; }
    // Bytes waiting, the frames being written included.
    std::size_t queued() const { return total_; }
    // Bytes of one player waiting, not yet handed to the writer.
    std::size_t queued(std::string_view conn) const { return streams_.bytes(conn); }
    std::size_t datagrams_queued() const { return datagram_bytes_; }
    // The backlog, for the relay's listing, from any thread.
    std::size_t queued_shown() const { return shown_bytes_.load(std::memory_order_relaxed); }

    // The next frames to write, appended to `frames`: at least one, then more
    // while fewer than `most` frames and `most_bytes` bytes were taken,
    // so that once a write starts little is committed behind it. None once
    // closed and drained.
    boost::asio::awaitable<void> next(std::vector<OutFrame>& frames, std::size_t most, std::size_t most_bytes);
    // The writer is done with a frame of `size` bytes. True when this brought
    // the backlog back to the limit.
    bool written(std::size_t size);

    // What is queued is still handed out.
    void close();
    bool closed() const { return closed_; }

    // Buffers of written frames, handed out again for frames to come, so that
    // a steady stream of large frames allocates nothing. Empty when none is kept.
    std::string spare_buffer();
    // The writer is done with `bytes`: kept while large and few.
    void give_back(std::string bytes);

private:
    struct Datagram {
        OutFrame frame;
        Clock::time_point since;
    };

    bool waiting() const { return !control_.empty() || !datagrams_.empty() || !streams_.empty(); }
    std::size_t share() const;
    // The next frame by lanes, stale datagrams dropped on the way; false when none.
    bool take(OutFrame& frame);
    void drop_oldest_datagram();
    void added(std::size_t size, bool writer_waits);
    void removed_unwritten(std::size_t size);
    void shown();
    // Rings `room` when a player was held back.
    void release();

    const OutboxLimits limits_;
    runtime::Wakeup& room_;
    const std::function<Clock::time_point()> now_;
    std::deque<OutFrame> control_;
    std::deque<Datagram> datagrams_;
    StreamTurns streams_;
    std::size_t control_bytes_ = 0;
    std::size_t datagram_bytes_ = 0;
    std::size_t writing_bytes_ = 0;  // handed to the writer, not yet written
    // All of it: control_bytes_ + datagram_bytes_ + streams_.bytes() + writing_bytes_.
    std::size_t total_ = 0;
    std::atomic<std::size_t> shown_bytes_{0};
    bool held_ = false;  // a player was told not to read since room last rang
    bool closed_ = false;
    runtime::Wakeup ready_;
    std::vector<std::string> spares_;
};

}  // namespace lumenrift::devstack

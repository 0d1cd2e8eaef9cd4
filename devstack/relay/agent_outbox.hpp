#pragma once
// Frames waiting for one agent's WebSocket writer, in the order they are to
// be written. The byte count includes the frame being written, so that the
// players feeding it can be paused while too much waits.

#include "runtime/wakeup.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace lumenrift::devstack {

struct OutFrame {
    std::string bytes;
    bool binary = false;
};

class AgentOutbox {
public:
    AgentOutbox(const boost::asio::any_io_executor& strand, std::size_t limit);

    // Ignored once closed.
    void push(OutFrame frame);
    void push_text(std::string text) { push(OutFrame{std::move(text), false}); }

    bool over_limit() const { return bytes_ > limit_; }
    // Bytes waiting, the frame being written included.
    std::size_t queued() const { return bytes_; }
    // The same, for the relay's listing, from any thread.
    std::size_t queued_shown() const { return shown_bytes_.load(std::memory_order_relaxed); }

    // The next frames to write, at most `most`, appended to `frames`; none
    // once closed and drained.
    boost::asio::awaitable<void> next(std::vector<OutFrame>& frames, std::size_t most);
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
    std::deque<OutFrame> frames_;
    std::size_t bytes_ = 0;
    std::atomic<std::size_t> shown_bytes_{0};
    std::size_t limit_;
    bool closed_ = false;
    runtime::Wakeup ready_;
    std::vector<std::string> spares_;
};

}  // namespace lumenrift::devstack

#include "relay/agent_outbox.hpp"

#include <algorithm>
#include <utility>

namespace lumenrift::devstack {

namespace {

// A player's read fills up to 32 KiB: buffers of that order are worth keeping.
constexpr std::size_t spare_min_capacity = 16 * 1024;
// Enough for one busy player's widest read (each of its frames trades its
// buffer for a spare) while the writer gives back what it wrote. Many players
// woken at once read more than that in between; their reads are copied
// rather than kept buffers piling up.
constexpr std::size_t spares_kept = 32;

}  // namespace

AgentOutbox::AgentOutbox(const boost::asio::any_io_executor& strand, OutboxLimits limits, runtime::Wakeup& room,
                         std::function<Clock::time_point()> now)
    : limits_(limits), room_(room), now_(std::move(now)), ready_(strand) {}

void AgentOutbox::push_control(OutFrame frame) {
    if (closed_) return;
    const bool writer_waits = !waiting();
    control_bytes_ += frame.bytes.size();
    added(frame.bytes.size(), writer_waits);
    control_.push_back(std::move(frame));
}

void AgentOutbox::push_datagram(OutFrame frame) {
    if (closed_) return;
    const bool writer_waits = !waiting();
    while (!datagrams_.empty() && datagram_bytes_ + frame.bytes.size() > limits_.datagram_bytes) drop_oldest_datagram();
    datagram_bytes_ += frame.bytes.size();
    added(frame.bytes.size(), writer_waits);
    datagrams_.push_back(Datagram{std::move(frame), now_()});
}

void AgentOutbox::push_stream(std::string_view conn, OutFrame frame) {
    if (closed_) return;
    const bool writer_waits = !waiting();
    added(frame.bytes.size(), writer_waits);
    streams_.push(conn, std::move(frame));
}

void AgentOutbox::push_close(std::string_view conn, std::string text) {
    // Frames of `conn` already handed to the writer are written before
    // anything it takes later, the relay's own messages included.
    if (streams_.bytes(conn) > 0) {
        push_stream(conn, OutFrame{std::move(text), false});
    } else {
        push_control_text(std::move(text));
    }
}

std::size_t AgentOutbox::share() const { return limits_.backlog / std::max<std::size_t>(streams_.busy(), 1); }

bool AgentOutbox::may_take(std::string_view conn) {
    if (!over_limit() || streams_.bytes(conn) <= share()) return true;
    held_ = true;
    return false;
}

boost::asio::awaitable<void> AgentOutbox::next(std::vector<OutFrame>& frames, std::size_t most, std::size_t most_bytes) {
    for (;;) {
        while (!waiting() && !closed_) co_await ready_.wait();
        std::size_t taken = 0;
        for (OutFrame frame; most > 0 && taken < most_bytes && take(frame); --most) {
            taken += frame.bytes.size();
            frames.push_back(std::move(frame));
        }
        writing_bytes_ += taken;
        // Only stale datagrams were waiting: wait for more, unless this is the end.
        if (taken > 0 || closed_) co_return;
    }
}

bool AgentOutbox::take(OutFrame& frame) {
    if (!control_.empty()) {
        frame = std::move(control_.front());
        control_.pop_front();
        control_bytes_ -= frame.bytes.size();
        return true;
    }
    const auto now = now_();
    while (!datagrams_.empty()) {
        auto& first = datagrams_.front();
        if (now - first.since > limits_.datagram_max_wait) {
            // The game has moved on since it was sent.
            drop_oldest_datagram();
            continue;
        }
        frame = std::move(first.frame);
        datagram_bytes_ -= frame.bytes.size();
        datagrams_.pop_front();
        return true;
    }
    const auto share_before = share();
    auto turn = streams_.take();
    if (!turn) return false;
    frame = std::move(turn->frame);
    // A held player may read again once its own bytes are within its share,
    // and all of them once one fewer is busy (the share grows).
    const bool crossed = turn->left + frame.bytes.size() > share_before && turn->left <= share();
    if (held_ && (turn->left == 0 || crossed)) release();
    return true;
}

void AgentOutbox::drop_oldest_datagram() {
    removed_unwritten(datagrams_.front().frame.bytes.size());
    datagram_bytes_ -= datagrams_.front().frame.bytes.size();
    datagrams_.pop_front();
}

bool AgentOutbox::written(std::size_t size) {
    const bool was_over = over_limit();
    writing_bytes_ -= size;
    total_ -= size;
    shown();
    const bool back = was_over && !over_limit();
    if (back) release();
    return back;
}

void AgentOutbox::added(std::size_t size, bool writer_waits) {
    total_ += size;
    shown();
    if (writer_waits) ready_.notify();
}

void AgentOutbox::removed_unwritten(std::size_t size) {
    const bool was_over = over_limit();
    total_ -= size;
    shown();
    if (was_over && !over_limit()) release();
}

void AgentOutbox::shown() { shown_bytes_.store(total_, std::memory_order_relaxed); }

void AgentOutbox::release() {
    if (!held_) return;
    held_ = false;
    room_.notify();
}

std::string AgentOutbox::spare_buffer() {
    if (spares_.empty()) return {};
    std::string spare = std::move(spares_.back());
    spares_.pop_back();
    return spare;
}

void AgentOutbox::give_back(std::string bytes) {
    if (bytes.capacity() < spare_min_capacity || spares_.size() >= spares_kept) return;
    spares_.push_back(std::move(bytes));
}

void AgentOutbox::close() {
    closed_ = true;
    ready_.notify();
}

}  // namespace lumenrift::devstack

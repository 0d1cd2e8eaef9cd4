#include "relay/agent_outbox.hpp"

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

AgentOutbox::AgentOutbox(const boost::asio::any_io_executor& strand, std::size_t limit) : limit_(limit), ready_(strand) {}

void AgentOutbox::push(OutFrame frame) {
    if (closed_) return;
    const bool writer_waits = frames_.empty();
    bytes_ += frame.bytes.size();
    shown_bytes_.store(bytes_, std::memory_order_relaxed);
    frames_.push_back(std::move(frame));
    if (writer_waits) ready_.notify();
}

boost::asio::awaitable<void> AgentOutbox::next(std::vector<OutFrame>& frames, std::size_t most) {
    while (frames_.empty() && !closed_) co_await ready_.wait();
    for (; most > 0 && !frames_.empty(); --most) {
        frames.push_back(std::move(frames_.front()));
        frames_.pop_front();
    }
}

bool AgentOutbox::written(std::size_t size) {
    const bool was_over = over_limit();
    bytes_ -= size;
    shown_bytes_.store(bytes_, std::memory_order_relaxed);
    return was_over && !over_limit();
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

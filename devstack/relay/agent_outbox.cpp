#include "relay/agent_outbox.hpp"

#include <utility>

namespace lumenrift::devstack {

AgentOutbox::AgentOutbox(const boost::asio::any_io_executor& strand, std::size_t limit) : limit_(limit), ready_(strand) {}

void AgentOutbox::push(OutFrame frame) {
    if (closed_) return;
    const bool writer_waits = frames_.empty();
    bytes_ += frame.bytes.size();
    frames_.push_back(std::move(frame));
    if (writer_waits) ready_.notify();
}

boost::asio::awaitable<std::optional<OutFrame>> AgentOutbox::next() {
    while (frames_.empty() && !closed_) co_await ready_.wait();
    if (frames_.empty()) co_return std::nullopt;
    OutFrame frame = std::move(frames_.front());
    frames_.pop_front();
    co_return frame;
}

bool AgentOutbox::written(std::size_t size) {
    const bool was_over = over_limit();
    bytes_ -= size;
    return was_over && !over_limit();
}

void AgentOutbox::close() {
    closed_ = true;
    ready_.notify();
}

}  // namespace lumenrift::devstack

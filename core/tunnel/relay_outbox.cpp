#include "tunnel/relay_outbox.hpp"

#include <algorithm>
#include <utility>

namespace lumenrift::tunnel {

RelayOutbox::RelayOutbox(OutboxLimits limits, Recycle recycle) : limits_(limits), recycle_(std::move(recycle)) {}

void RelayOutbox::push_control(OutgoingFrame frame) {
    control_bytes_ += payload_size(frame);
    control_.push_back(WriterItem{std::move(frame), 0, Lane::control, 0, {}});
}

void RelayOutbox::push_pong(OutgoingFrame frame) {
    if (!pong_at_) {
        pong_at_ = control_first_ + control_.size();
        return push_control(std::move(frame));
    }
    auto& waiting = control_[*pong_at_ - control_first_].frame;
    control_bytes_ += payload_size(frame);
    control_bytes_ -= payload_size(waiting);
    recycle_(waiting);
    waiting = std::move(frame);
}

void RelayOutbox::push_close(std::uint64_t stream, OutgoingFrame frame) {
    const auto found = streams_.find(stream);
    if (found == streams_.end()) return push_control(std::move(frame));
    found->second.frames.push_back(WriterItem{std::move(frame), 0, Lane::stream, stream, {}});
    activate(stream, found->second);
}

void RelayOutbox::push_stream(std::uint64_t stream, OutgoingFrame frame, std::uint64_t counted) {
    auto& entry = streams_[stream];
    if (entry.bytes == 0 && counted > 0) ++busy_;
    entry.bytes += counted;
    backlog_ += counted;
    entry.frames.push_back(WriterItem{std::move(frame), counted, Lane::stream, stream, {}});
    activate(stream, entry);
}

void RelayOutbox::push_datagram(OutgoingFrame frame, Clock::time_point now) {
    const auto size = payload_size(frame);
    while (!datagrams_.empty() && datagram_bytes_ + size > limits_.datagram_limit) {
        auto& oldest = datagrams_.front();
        datagram_bytes_ -= payload_size(oldest.frame);
        recycle_(oldest.frame);
        datagrams_.pop_front();
        ++datagrams_dropped_;
    }
    datagram_bytes_ += size;
    datagrams_.push_back(WriterItem{std::move(frame), 0, Lane::datagram, 0, now});
}

// A connection that had nothing waiting starts with a whole quantum, ahead
// of the connections that stayed busy.
void RelayOutbox::activate(std::uint64_t id, Stream& stream) {
    if (stream.list != List::none) return;
    stream.list = List::fresh;
    stream.deficit = static_cast<std::int64_t>(limits_.quantum);
    fresh_.push_back(id);
}

std::optional<WriterItem> RelayOutbox::take(Clock::time_point now) {
    if (!control_.empty()) {
        auto item = std::move(control_.front());
        control_.pop_front();
        if (pong_at_ == control_first_) pong_at_.reset();
        ++control_first_;
        control_bytes_ -= payload_size(item.frame);
        return item;
    }
    while (!datagrams_.empty()) {
        auto item = std::move(datagrams_.front());
        datagrams_.pop_front();
        datagram_bytes_ -= payload_size(item.frame);
        if (now - item.queued_at <= limits_.datagram_max_wait) return item;
        recycle_(item.frame);
        ++datagrams_dropped_;
    }
    return take_stream();
}

// The connection at the head of the turns sends while its deficit lasts (its
// last frame may overdraw it); then it goes to the back of the busy ones
// with one more quantum.
std::optional<WriterItem> RelayOutbox::take_stream() {
    for (;;) {
        auto& list = !fresh_.empty() ? fresh_ : old_;
        if (list.empty()) return std::nullopt;
        const auto id = list.front();
        auto& stream = streams_.at(id);
        if (stream.deficit <= 0) {
            stream.deficit += static_cast<std::int64_t>(limits_.quantum);
            list.pop_front();
            old_.push_back(id);
            stream.list = List::old;
            continue;
        }
        auto item = std::move(stream.frames.front());
        stream.frames.pop_front();
        stream.deficit -= static_cast<std::int64_t>(payload_size(item.frame));
        ++stream.being_written;
        if (stream.frames.empty()) {
            list.pop_front();
            stream.left = stream.list;
            stream.list = List::none;
        }
        return item;
    }
}

void RelayOutbox::put_back(WriterItem item) {
    switch (item.lane) {
        case Lane::control:
            if (item.frame.kind == FrameKind::pong && pong_at_) {
                // A newer ping came meanwhile: only its answer is owed.
                recycle_(item.frame);
                return;
            }
            --control_first_;
            if (item.frame.kind == FrameKind::pong) pong_at_ = control_first_;
            control_bytes_ += payload_size(item.frame);
            control_.push_front(std::move(item));
            return;
        case Lane::datagram:
            datagram_bytes_ += payload_size(item.frame);
            datagrams_.push_front(std::move(item));
            return;
        case Lane::stream:
            break;
    }
    const auto id = item.stream;
    auto& stream = streams_.at(id);
    --stream.being_written;
    stream.deficit += static_cast<std::int64_t>(payload_size(item.frame));
    stream.frames.push_front(std::move(item));
    // Back at the head of the turns it was taken from.
    if (stream.list == List::none) {
        stream.list = stream.left;
        list_of(stream.left).push_front(id);
    }
}

bool RelayOutbox::done(const WriterItem& item) {
    if (item.lane != Lane::stream) return false;
    const auto found = streams_.find(item.stream);
    if (found == streams_.end()) return false;
    auto& stream = found->second;
    const bool could_read = may_read(item.stream);
    const bool was_over = over_limit();
    const auto counted = std::min(stream.bytes, item.counted);
    stream.bytes -= counted;
    backlog_ -= counted;
    if (stream.being_written > 0) --stream.being_written;
    bool room = (was_over && !over_limit()) || (!could_read && may_read(item.stream));
    if (counted > 0 && stream.bytes == 0) {
        --busy_;
        // The others' shares grew.
        room = room || over_limit();
    }
    forget_if_idle(item.stream);
    return room;
}

void RelayOutbox::forget_if_idle(std::uint64_t id) {
    const auto found = streams_.find(id);
    if (found == streams_.end()) return;
    const auto& stream = found->second;
    if (stream.frames.empty() && stream.being_written == 0 && stream.list == List::none) streams_.erase(found);
}

void RelayOutbox::clear() {
    pong_at_.reset();
    for (auto* lane : {&control_, &datagrams_}) {
        for (auto& item : *lane) recycle_(item.frame);
        lane->clear();
    }
    control_bytes_ = 0;
    datagram_bytes_ = 0;
    for (auto it = streams_.begin(); it != streams_.end();) {
        auto& stream = it->second;
        for (auto& item : stream.frames) {
            stream.bytes -= std::min(stream.bytes, item.counted);
            backlog_ -= std::min(backlog_, item.counted);
            recycle_(item.frame);
        }
        stream.frames.clear();
        stream.list = List::none;
        if (stream.bytes == 0 && stream.being_written == 0) {
            it = streams_.erase(it);
        } else {
            ++it;
        }
    }
    fresh_.clear();
    old_.clear();
    busy_ = static_cast<std::size_t>(
        std::count_if(streams_.begin(), streams_.end(), [](const auto& entry) { return entry.second.bytes > 0; }));
}

bool RelayOutbox::empty() const { return control_.empty() && datagrams_.empty() && fresh_.empty() && old_.empty(); }

std::uint64_t RelayOutbox::backlog_of(std::uint64_t stream) const {
    const auto found = streams_.find(stream);
    return found == streams_.end() ? 0 : found->second.bytes;
}

std::uint64_t RelayOutbox::share() const { return limits_.stream_limit / std::max<std::size_t>(busy_, 1); }

bool RelayOutbox::may_read(std::uint64_t stream) const { return !over_limit() || backlog_of(stream) < share(); }

}  // namespace lumenrift::tunnel

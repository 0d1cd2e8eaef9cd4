#include "relay/stream_turns.hpp"

#include <utility>

namespace lumenrift::devstack {

void StreamTurns::push(std::string_view conn, OutFrame frame) {
    auto found = lanes_.find(conn);
    if (found == lanes_.end()) {
        // It had nothing waiting: a fresh turn, ahead of the busy ones.
        found = lanes_.emplace(std::string(conn), Lane{}).first;
        found->second.deficit = quantum;
        fresh_.push_back(&*found);
    }
    auto& lane = found->second;
    lane.bytes += frame.bytes.size();
    bytes_ += frame.bytes.size();
    lane.frames.push_back(std::move(frame));
}

std::optional<StreamTurns::Turn> StreamTurns::take() {
    while (!lanes_.empty()) {
        auto& list = fresh_.empty() ? old_ : fresh_;
        auto* const entry = list.front();
        auto& lane = entry->second;
        if (lane.deficit <= 0) {
            // Its turn is over: behind the others, with the next turn's bytes.
            lane.deficit += quantum;
            list.pop_front();
            old_.push_back(entry);
            continue;
        }
        Turn turn{std::move(lane.frames.front()), 0};
        lane.frames.pop_front();
        const auto size = turn.frame.bytes.size();
        lane.bytes -= size;
        bytes_ -= size;
        lane.deficit -= static_cast<std::int64_t>(size);
        turn.left = lane.bytes;
        if (lane.frames.empty()) {
            // Nothing left: the lane goes, and the connection's next frame
            // starts a fresh turn.
            list.pop_front();
            lanes_.erase(lanes_.find(entry->first));
        }
        return turn;
    }
    return std::nullopt;
}

std::size_t StreamTurns::bytes(std::string_view conn) const {
    const auto found = lanes_.find(conn);
    return found == lanes_.end() ? 0 : found->second.bytes;
}

}  // namespace lumenrift::devstack

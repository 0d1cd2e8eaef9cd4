#pragma once
// The players' bytes waiting for one agent's WebSocket, a lane per player
// connection. Frames of one connection keep their order; between connections
// the writer takes turns weighted by bytes (deficit round robin). A
// connection that had nothing waiting goes ahead of those that stayed busy
// for one turn, so that a player with one small frame is not written behind
// another's megabytes.

#include "relay/conn_id.hpp"
#include "relay/out_frame.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

namespace lumenrift::devstack {

class StreamTurns {
public:
    // Bytes a busy connection may send per turn.
    static constexpr std::size_t quantum = 16 * 1024;

    StreamTurns() = default;
    StreamTurns(const StreamTurns&) = delete;
    StreamTurns& operator=(const StreamTurns&) = delete;

    // Behind whatever `conn` already has waiting.
    void push(std::string_view conn, OutFrame frame);

    struct Turn {
        OutFrame frame;
        std::size_t left = 0;  // bytes its connection still has waiting
    };
    // The next frame by turns; nothing when no connection has one.
    std::optional<Turn> take();

    bool empty() const { return lanes_.empty(); }
    // Bytes waiting, of all connections or of one.
    std::size_t bytes() const { return bytes_; }
    std::size_t bytes(std::string_view conn) const;
    // Connections with frames waiting.
    std::size_t busy() const { return lanes_.size(); }

private:
    struct Lane {
        std::deque<OutFrame> frames;
        std::size_t bytes = 0;
        // What it may still send in its turn; a frame may take it below zero,
        // which its next turn makes up for.
        std::int64_t deficit = 0;
    };
    using Lanes = ConnTable<Lane>;

    Lanes lanes_;  // a lane exists while it has frames (node-based: entries stay put)
    // Lanes in their order of turns: those that became busy (fresh) before
    // those that stayed busy (old). Each busy lane is in exactly one.
    std::deque<Lanes::value_type*> fresh_;
    std::deque<Lanes::value_type*> old_;
    std::size_t bytes_ = 0;
};

}  // namespace lumenrift::devstack

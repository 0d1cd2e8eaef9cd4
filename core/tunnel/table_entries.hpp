#pragma once
// The session's tables of player connections and datagram peers, keyed by
// the relay's id. Only the session task touches them.

#include "sync/queue.hpp"
#include "tunnel/binary_frame.hpp"
#include "tunnel/byte_counter.hpp"
#include "tunnel/datagram_task.hpp"
#include "tunnel/player_task.hpp"
#include "tunnel/tunnel_input.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumenrift::tunnel {

struct PlayerEntry {
    OriginRef origin;  // conn and seq
    QueueSender<LocalChunk> to_local;
    SharedCounter queued_to_local;
    PlayerTask task;
    std::optional<BinaryId> binary_id;
    bool signaling = false;
};

struct DatagramEntry {
    OriginRef origin;
    QueueSender<std::string> to_local;
    DatagramTask task;
    std::optional<BinaryId> binary_id;
};

// Lets a table be searched with a borrowed id.
struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};

template <class Entry>
using IdTable = std::unordered_map<std::string, Entry, IdHash, std::equal_to<>>;

using PlayerTable = IdTable<PlayerEntry>;
using DatagramTable = IdTable<DatagramEntry>;

}  // namespace lumenrift::tunnel

#pragma once
// The session's tables of player connections and datagram peers, keyed by
// the relay's id. Only code on the tunnel's executor touches them.

#include "tunnel/binary_frame.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumenrift::tunnel {

class PlayerLink;
class DatagramPeer;

struct PlayerEntry {
    std::shared_ptr<PlayerLink> link;
    std::optional<BinaryId> binary_id;
    bool signaling = false;
};

struct DatagramEntry {
    std::shared_ptr<DatagramPeer> peer;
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

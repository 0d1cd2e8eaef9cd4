#pragma once
// Tables keyed by the relay's id of a connection or peer.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumenrift::tunnel {

// Lets a table be searched with a borrowed id.
struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};

template <class Entry>
using IdTable = std::unordered_map<std::string, Entry, IdHash, std::equal_to<>>;

}  // namespace lumenrift::tunnel

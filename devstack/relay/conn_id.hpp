#pragma once
// The relay's name for one player connection or datagram peer: 16 random
// bytes, written as 32 lowercase hexadecimal characters in text messages and
// carried as they are in binary frames.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumenrift::devstack {

struct ConnId {
    std::array<std::uint8_t, 16> bytes{};
    std::string text;
};

ConnId fresh_conn_id();

// Tables keyed by conn, looked up with a view of a received message.
struct ConnHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view conn) const { return std::hash<std::string_view>{}(conn); }
};
template <class T>
using ConnTable = std::unordered_map<std::string, T, ConnHash, std::equal_to<>>;

}  // namespace lumenrift::devstack

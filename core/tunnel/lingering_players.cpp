/*
 * Hands out rising tickets, starting at 1, as keys of an ordered map, so that its first entry is
 * the oldest link.
 */
#include "tunnel/lingering_players.hpp"

namespace lumenrift::tunnel {

std::uint64_t LingeringPlayers::add(PlayerLink& link) {
    links_.emplace(++next_ticket_, &link);
    return next_ticket_;
}

PlayerLink* LingeringPlayers::take_oldest() {
    if (links_.empty()) return nullptr;
    const auto oldest = links_.begin();
    auto* link = oldest->second;
    links_.erase(oldest);
    return link;
}

}  // namespace lumenrift::tunnel

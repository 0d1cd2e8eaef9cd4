#include "tunnel/lingering_players.hpp"

#include <utility>

namespace lumenrift::tunnel {

std::uint64_t LingeringPlayers::add(std::weak_ptr<PlayerLink> link) {
    links_.emplace(++next_ticket_, std::move(link));
    return next_ticket_;
}

std::shared_ptr<PlayerLink> LingeringPlayers::take_oldest() {
    if (links_.empty()) return nullptr;
    const auto oldest = links_.begin();
    auto link = oldest->second.lock();
    links_.erase(oldest);
    return link;
}

}  // namespace lumenrift::tunnel

#pragma once
// Closed players whose local writers still write what was queued for their
// servers, oldest first. The session's player table owns them; each link
// takes itself off once its writer is done, and the session lets the oldest
// go when they hold too much.

#include <cstddef>
#include <cstdint>
#include <map>

namespace lumenrift::tunnel {

class PlayerLink;

class LingeringPlayers {
public:
    // The ticket that takes `link` off again; never 0.
    std::uint64_t add(PlayerLink& link);
    // Nothing happens for a ticket already taken off, or 0.
    void remove(std::uint64_t ticket) { links_.erase(ticket); }
    std::size_t size() const { return links_.size(); }
    bool empty() const { return links_.empty(); }
    // The one added first, taken off; null when none lingers.
    PlayerLink* take_oldest();

private:
    std::map<std::uint64_t, PlayerLink*> links_;
    std::uint64_t next_ticket_ = 0;
};

}  // namespace lumenrift::tunnel

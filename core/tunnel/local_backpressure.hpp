#pragma once
// Bytes queued for local servers, all players together, and what they do to
// the relay reader. Links report every byte that begins or stops waiting, so
// the total is the sum of their queues. While local servers have too much to
// take the reader waits (wait_for_room): the relay then holds its players
// back instead of the agent holding their bytes. Players closed while their
// servers still had bytes to take linger, and count, until written or let go
// within the tunnel's budget. Only code on the tunnel's executor touches it.

#include "tunnel/lingering_players.hpp"
#include "tunnel/tunnel_timings.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <vector>

namespace lumenrift::tunnel {

class PlayerLink;

class LocalBackpressure {
public:
    LocalBackpressure(const boost::asio::any_io_executor& executor, const TunnelTimings& timings);
    LocalBackpressure(const LocalBackpressure&) = delete;
    LocalBackpressure& operator=(const LocalBackpressure&) = delete;

    // Bytes queued for local servers and not yet written.
    std::uint64_t queued() const { return queued_; }
    // Whether `incoming` more bytes would be over the tunnel's budget.
    bool over_budget(std::uint64_t incoming) const { return queued_ + incoming > timings_.local_memory_budget; }

    // `size` more bytes wait for `link`'s server. `first`: the link has not
    // been listed since its last wake-up, and is now, for the next
    // wake_local_writers; so that the frames of one read reach a local server
    // in one write. Many bytes listed wake the writers at once.
    void queued_more(PlayerLink& link, std::uint64_t size, bool first);
    // A local server took bytes, or a queue was dropped: a reader that waits
    // for room looks again.
    void queued_less(std::uint64_t size);
    // Wakes the local writers listed.
    void wake_local_writers();
    // `link` goes: off the lists.
    void forget(PlayerLink& link, bool listed, std::uint64_t lingering_ticket);

    // `link`, closed, lingers until its writer is done; the ticket takes it off.
    std::uint64_t linger(PlayerLink& link);
    void stop_lingering(std::uint64_t ticket) { lingering_.remove(ticket); }
    // Lets lingering players go, the one closed longest ago first, while too
    // many linger or what is queued and `incoming` bytes are over the budget.
    void keep_budget(std::uint64_t incoming = 0);
    // Lets every lingering player go.
    void let_lingering_go();

    // The relay reader waits while local servers have too much to take, or
    // until one of them takes something; at most `local_drain_limit`.
    boost::asio::awaitable<void> wait_for_room();
    // The session ends: a reader that waits goes on.
    void end();

private:
    const TunnelTimings& timings_;
    std::uint64_t queued_ = 0;
    // Players with bytes delivered whose local writers have not been woken yet.
    std::vector<PlayerLink*> unwoken_;
    std::uint64_t unwoken_bytes_ = 0;  // they are woken early when this grows large
    // Runs while the relay reader waits for local servers; their progress
    // ends it early.
    boost::asio::steady_timer room_timer_;
    bool reader_waits_ = false;
    LingeringPlayers lingering_;
};

}  // namespace lumenrift::tunnel

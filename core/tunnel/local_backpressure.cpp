/*
 * Keeps the total of bytes waiting for local servers and acts on its changes. Growth lists links
 * and wakes their writers in batches; shrinkage ends the relay reader's wait. Closed links that
 * linger are aborted oldest first when the total or their number is too high.
 */
#include "tunnel/local_backpressure.hpp"

#include "tunnel/player_link.hpp"
#include "tunnel/tunnel_limits.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace lumenrift::tunnel {

namespace {

// Bytes delivered to local writers before they are woken, whatever follows.
constexpr std::uint64_t wake_after = 262'144;

}  // namespace

LocalBackpressure::LocalBackpressure(const boost::asio::any_io_executor& executor, const TunnelTimings& timings)
    : timings_(timings), room_timer_(executor) {}

void LocalBackpressure::queued_more(PlayerLink& link, std::uint64_t size, bool first) {
    queued_ += size;
    if (first) unwoken_.push_back(&link);
    // A relay that keeps sending must not hold the local servers back.
    unwoken_bytes_ += size;
    // Eight chunks of 32,768 bytes reach the 262,144 exactly and wake the writers.
    if (unwoken_bytes_ >= wake_after) wake_local_writers();
}

void LocalBackpressure::queued_less(std::uint64_t size) {
    queued_ -= std::min(queued_, size);
    if (!reader_waits_) return;
    reader_waits_ = false;
    room_timer_.cancel();
}

void LocalBackpressure::wake_local_writers() {
    // Taken out first: a wake-up may write, and list nothing new meanwhile.
    const auto woken = std::exchange(unwoken_, {});
    unwoken_bytes_ = 0;
    for (auto* link : woken) link->wake();
}

void LocalBackpressure::forget(PlayerLink& link, bool listed, std::uint64_t lingering_ticket) {
    lingering_.remove(lingering_ticket);
    // The list holds plain pointers: one left behind by a destroyed link would be followed at the
    // next wake-up.
    if (listed) std::erase(unwoken_, &link);
}

std::uint64_t LocalBackpressure::linger(PlayerLink& link) {
    const auto ticket = lingering_.add(link);
    // This may abort `link` itself; its ticket is then already off, and removing it later does
    // nothing.
    keep_budget();
    return ticket;
}

void LocalBackpressure::keep_budget(std::uint64_t incoming) {
    while (lingering_.size() > lingering_player_cap || (!lingering_.empty() && over_budget(incoming))) {
        // abort() drops the link's queue, which lowers queued_ before the next check.
        if (auto* link = lingering_.take_oldest()) link->abort();
    }
}

void LocalBackpressure::let_lingering_go() {
    while (auto* link = lingering_.take_oldest()) link->abort();
}

boost::asio::awaitable<void> LocalBackpressure::wait_for_room() {
    // Writers listed but not yet woken would make no room during the wait.
    wake_local_writers();
    reader_waits_ = true;
    room_timer_.expires_after(timings_.local_drain_limit);
    boost::system::error_code ec;
    co_await room_timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    reader_waits_ = false;
}

void LocalBackpressure::end() { room_timer_.cancel(); }

}  // namespace lumenrift::tunnel

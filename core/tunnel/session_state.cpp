#include "tunnel/session_state.hpp"

#include "tunnel/player_link.hpp"
#include "tunnel/relay_messages_out.hpp"
#include "tunnel/tunnel_limits.hpp"

#include <algorithm>
#include <chrono>

namespace lumenrift::tunnel {

void SessionState::send_text(std::string text) { send_frame(OutgoingFrame{FrameKind::text, std::move(text), {}}, 0); }

void SessionState::send_pong(std::string_view payload) {
    send_frame(OutgoingFrame{FrameKind::pong, std::string(payload), {}}, 0);
}

void SessionState::send_frame(OutgoingFrame frame, std::uint64_t counted) {
    if (writer_closed) {
        if (frame.kind == FrameKind::binary) pool->give(std::move(frame.bytes));
        return;
    }
    const bool was_full = backlog_full();
    relay_backlog += counted;
    to_relay.push_back(WriterItem{std::move(frame), counted});
    writer_wake.notify();
    if (!was_full && backlog_full()) watch_stall();
}

// Readers that are still paused when the timer fires give up; those that
// pause later get the whole limit again.
void SessionState::watch_stall() {
    stall_timer.expires_after(timings.stall_limit);
    stall_timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (ec || self->ended || !self->backlog_full()) return;
        ++self->stalls;
        self->drained.notify();
        self->watch_stall();
    });
}

bool SessionState::backlog_full() const { return relay_backlog > relay_backlog_limit; }

void SessionState::frame_done(WriterItem& item) {
    const bool was_full = backlog_full();
    relay_backlog -= std::min(relay_backlog, item.counted);
    if (item.frame.kind == FrameKind::binary) pool->give(std::move(item.frame.bytes));
    if (!was_full || backlog_full()) return;
    stall_timer.cancel();
    drained.notify();
}

// A local server that took nothing for `local_drain_limit` while local
// servers were read is behind, not pausing: it does not hold the relay back,
// and its queue runs into its limit. While the relay is behind, local
// servers are not read, and one that waits to send may take nothing meanwhile.
bool SessionState::holds_relay_back() const {
    constexpr auto one_player_most = local_queue_limit / 2;
    if (local_queued <= one_player_most) return false;
    const auto since = std::chrono::steady_clock::now() - timings.local_drain_limit;
    const bool locals_read = !backlog_full();
    std::uint64_t counted = 0;
    for (const auto& [conn, entry] : connections) {
        const auto& link = *entry.link;
        if (locals_read && link.behind_since(since)) continue;
        if (link.queued() > one_player_most) return true;
        counted += link.queued();
    }
    return counted > local_queue_budget;
}

void SessionState::local_progress() {
    if (!reader_waits_for_local) return;
    reader_waits_for_local = false;
    local_room_timer.cancel();
}

void SessionState::wake_local_writers() {
    for (const auto& link : unwoken) link->wake();
    unwoken.clear();
    unwoken_bytes = 0;
}

void SessionState::ping() {
    ping_sent_at = std::chrono::steady_clock::now();
    send_text(ping_message());
}

}  // namespace lumenrift::tunnel

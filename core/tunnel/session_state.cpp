#include "tunnel/session_state.hpp"

#include "tunnel/player_link.hpp"
#include "tunnel/relay_messages_out.hpp"
#include "tunnel/tunnel_limits.hpp"

#include <algorithm>
#include <chrono>

namespace lumenrift::tunnel {

OutboxLimits SessionState::outbox_limits(const TunnelTimings& timings) {
    return OutboxLimits{relay_backlog_limit, datagram_queue_limit, timings.datagram_max_wait, relay_turn_bytes};
}

void SessionState::recycle(BufferPool& pool, OutgoingFrame& frame) {
    if (frame.kind == FrameKind::binary) pool.give(std::move(frame.bytes));
}

void SessionState::send_text(std::string text) { send_control(OutgoingFrame{FrameKind::text, std::move(text), {}}); }

void SessionState::send_pong(std::string_view payload) {
    if (writer_closed) return;
    outbox.push_pong(OutgoingFrame{FrameKind::pong, std::string(payload), {}});
    writer_wake.notify();
}

void SessionState::send_control(OutgoingFrame frame) {
    if (writer_closed) return;
    outbox.push_control(std::move(frame));
    writer_wake.notify();
}

void SessionState::send_close(std::uint64_t stream, std::string text) {
    if (writer_closed) return;
    outbox.push_close(stream, OutgoingFrame{FrameKind::text, std::move(text), {}});
    writer_wake.notify();
}

void SessionState::send_stream(std::uint64_t stream, OutgoingFrame frame, std::uint64_t counted) {
    if (writer_closed) return recycle(*pool, frame);
    const bool was_over = outbox.over_limit();
    outbox.push_stream(stream, std::move(frame), counted);
    writer_wake.notify();
    if (!was_over && outbox.over_limit()) over_limit_now();
}

void SessionState::send_datagram(OutgoingFrame frame) {
    if (writer_closed) return recycle(*pool, frame);
    outbox.push_datagram(std::move(frame), std::chrono::steady_clock::now());
    writer_wake.notify();
}

// The stall limit counts from the relay's last progress: a relay that keeps
// taking bytes, however slowly, never stalls.
void SessionState::over_limit_now() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_written > timings.stall_limit) last_written = now;
    watch_stall(last_written + timings.stall_limit);
}

// Readers that are still paused when the relay has taken nothing for the
// stall limit give up; those that pause later get the whole limit again.
void SessionState::watch_stall(std::chrono::steady_clock::time_point due) {
    stall_timer.expires_at(due);
    stall_timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (ec || self->ended || !self->outbox.over_limit()) return;
        const auto idle_until = self->last_written + self->timings.stall_limit;
        if (std::chrono::steady_clock::now() >= idle_until) {
            ++self->stalls;
            self->drained.notify();
            self->last_written = std::chrono::steady_clock::now();
        }
        self->watch_stall(self->last_written + self->timings.stall_limit);
    });
}

void SessionState::frames_taken() {
    if (!owes_relay_too_much()) replies_taken.notify();
}

void SessionState::frame_done(WriterItem& item, bool written) {
    if (written) last_written = std::chrono::steady_clock::now();
    const bool was_over = outbox.over_limit();
    const bool room = outbox.done(item);
    recycle(*pool, item.frame);
    if (was_over && !outbox.over_limit()) stall_timer.cancel();
    if (room) drained.notify();
}

void SessionState::drop_unwritten() {
    const bool was_over = outbox.over_limit();
    outbox.clear();
    replies_taken.notify();
    if (was_over && !outbox.over_limit()) {
        stall_timer.cancel();
        drained.notify();
    }
}

// A local server that took nothing for `local_drain_limit` while local
// servers were read is behind, not pausing: it does not hold the relay back,
// and its queue runs into its limit. While the relay is behind, local
// servers are not read, and one that waits to send may take nothing meanwhile.
bool SessionState::holds_relay_back() const {
    constexpr auto one_player_most = local_queue_limit / 2;
    if (local_queued <= one_player_most) return false;
    const auto since = std::chrono::steady_clock::now() - timings.local_drain_limit;
    const bool locals_read = !outbox.over_limit();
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

void SessionState::keep_local_budget(std::uint64_t incoming) {
    while (lingering.size() > lingering_player_cap ||
           (!lingering.empty() && local_queued + incoming > timings.local_memory_budget)) {
        if (const auto link = lingering.take_oldest()) link->abort();
    }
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

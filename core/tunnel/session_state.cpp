#include "tunnel/session_state.hpp"

#include "tunnel/datagram_peer.hpp"
#include "tunnel/player_link.hpp"
#include "tunnel/relay_messages_out.hpp"
#include "tunnel/tunnel_limits.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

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
    stall_timer.cancel();
    over_limit_begun.notify();
}

// Readers that are still paused when the relay has taken nothing for the
// stall limit give up; those that pause later get the whole limit again.
boost::asio::awaitable<void> SessionState::watch_stalls() {
    while (!ended) {
        if (!outbox.over_limit()) {
            co_await over_limit_begun.wait();
            continue;
        }
        stall_timer.expires_at(last_written + timings.stall_limit);
        boost::system::error_code ec;
        co_await stall_timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        // Cancelled: the backlog went under its limit, or over it again.
        if (ec || ended || !outbox.over_limit()) continue;
        if (std::chrono::steady_clock::now() >= last_written + timings.stall_limit) {
            ++stalls;
            drained.notify();
            last_written = std::chrono::steady_clock::now();
        }
    }
}

boost::asio::awaitable<void> SessionState::peers_ended() {
    co_await connections.all_ended();
    co_await udp_sessions.all_ended();
    co_await voice_sessions.all_ended();
}

void SessionState::end_for(SessionEndReason reason) {
    if (end_reason != SessionEndReason::none) return;
    end_reason = reason;
    end_found.notify();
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
    if (local.queued() <= one_player_most) return false;
    const auto since = std::chrono::steady_clock::now() - timings.local_drain_limit;
    const bool locals_read = !outbox.over_limit();
    std::uint64_t counted = 0;
    for (const auto& [conn, entry] : connections.open_peers()) {
        const auto& link = *entry.peer;
        if (locals_read && link.behind_since(since)) continue;
        if (link.queued() > one_player_most) return true;
        counted += link.queued();
    }
    return counted > local_queue_budget;
}

void SessionState::ping() {
    ping_sent_at = std::chrono::steady_clock::now();
    send_text(ping_message());
}

}  // namespace lumenrift::tunnel

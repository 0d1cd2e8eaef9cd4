#include "tunnel/session_state.hpp"

#include "tunnel/player_link.hpp"
#include "tunnel/relay_messages_out.hpp"
#include "tunnel/tunnel_limits.hpp"

#include <algorithm>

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

#pragma once
// What one relay session knows besides its connection. Only the session task
// touches it, so nothing here is locked.

#include "sync/queue.hpp"
#include "tunnel/tunnel_handle.hpp"
#include "tunnel/tunnel_settings.hpp"
#include "tunnel/tunnel_timings.hpp"
#include "tunnel/writer_item.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lumenrift::tunnel {

struct SessionState {
    SessionState(std::shared_ptr<TunnelHandle> h, const TunnelSettings& s, const TunnelTimings& t, QueueSender<WriterItem> w)
        : handle(std::move(h)), settings(s), timings(t), writer(std::move(w)) {}

    std::shared_ptr<TunnelHandle> handle;
    const TunnelSettings& settings;
    const TunnelTimings& timings;
    QueueSender<WriterItem> writer;
    // Player bytes read locally and not yet written to the relay.
    std::shared_ptr<std::atomic<std::uint64_t>> relay_backlog = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t next_seq = 0;
    std::optional<std::chrono::steady_clock::time_point> ping_sent_at;
    std::optional<std::chrono::steady_clock::time_point> last_binary_log;
    bool registered = false;

    void send_text(std::string text) const { writer.push(WriterItem{OutgoingFrame{false, std::move(text)}, 0}); }
};

}  // namespace lumenrift::tunnel

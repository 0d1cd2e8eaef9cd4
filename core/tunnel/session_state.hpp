#pragma once
// What one relay session knows besides its connection. Only the session task
// touches it, so nothing here is locked.

#include "sync/queue.hpp"
#include "tunnel/byte_counter.hpp"
#include "tunnel/table_entries.hpp"
#include "tunnel/tunnel_handle.hpp"
#include "tunnel/tunnel_input.hpp"
#include "tunnel/tunnel_settings.hpp"
#include "tunnel/tunnel_timings.hpp"
#include "tunnel/writer_item.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lumenrift::tunnel {

struct SessionState {
    SessionState(std::shared_ptr<TunnelHandle> h, const TunnelSettings& s, const TunnelTimings& t,
                 QueueSender<WriterItem> w, QueueSender<TunnelInput> out = {}, std::uint64_t session_tag = 0,
                 boost::asio::any_io_executor tasks = {})
        : handle(std::move(h)),
          settings(s),
          timings(t),
          writer(std::move(w)),
          outbound(std::move(out)),
          tag(session_tag),
          executor(std::move(tasks)) {}

    std::shared_ptr<TunnelHandle> handle;
    const TunnelSettings& settings;
    const TunnelTimings& timings;
    QueueSender<WriterItem> writer;
    // The session's inbox: player and datagram tasks put their items here,
    // marked with `tag`, the session's own mark.
    QueueSender<TunnelInput> outbound;
    std::uint64_t tag = 0;
    // Where player and datagram tasks run, each on a strand of its own.
    boost::asio::any_io_executor executor;

    // Player bytes read locally and not yet written to the relay.
    SharedCounter relay_backlog = make_counter();
    PlayerTable connections;
    DatagramTable udp_sessions;
    DatagramTable voice_sessions;
    std::uint64_t next_seq = 0;
    std::optional<std::chrono::steady_clock::time_point> ping_sent_at;
    std::optional<std::chrono::steady_clock::time_point> last_binary_log;
    bool registered = false;

    void send_text(std::string text) const { writer.push(WriterItem{OutgoingFrame{false, std::move(text)}, 0}); }
    // A frame carrying `counted` bytes of player data.
    void send_frame(OutgoingFrame frame, std::uint64_t counted) const {
        writer.push(WriterItem{std::move(frame), counted});
    }
};

}  // namespace lumenrift::tunnel

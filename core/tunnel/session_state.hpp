#pragma once
// What one relay session knows besides its connection. Everything of a
// tunnel runs on its one serial executor, so nothing here is locked: the
// relay reader, the writer, the players' and datagram peers' coroutines call
// into it directly. It is shared with those coroutines, which may outlive the
// session by a little (a local writer finishing what was queued); once
// `ended` is set they only let go of it.

#include "runtime/wakeup.hpp"
#include "tunnel/lingering_players.hpp"
#include "tunnel/message_buffer.hpp"
#include "tunnel/relay_outbox.hpp"
#include "tunnel/table_entries.hpp"
#include "tunnel/tunnel_handle.hpp"
#include "tunnel/tunnel_limits.hpp"
#include "tunnel/tunnel_settings.hpp"
#include "tunnel/tunnel_timings.hpp"
#include "tunnel/writer_item.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumenrift::tunnel {

struct SessionState : std::enable_shared_from_this<SessionState> {
    SessionState(std::shared_ptr<TunnelHandle> h, std::shared_ptr<const TunnelSettings> s, const TunnelTimings& t,
                 boost::asio::any_io_executor tunnel_executor, std::shared_ptr<BufferPool> buffers)
        : handle(std::move(h)),
          settings_owner(std::move(s)),
          settings(*settings_owner),
          timings(t),
          executor(std::move(tunnel_executor)),
          pool(std::move(buffers)),
          outbox(outbox_limits(timings), [pool = pool.get()](OutgoingFrame& frame) { recycle(*pool, frame); }),
          writer_wake(executor),
          replies_taken(executor),
          drained(executor),
          stall_timer(executor),
          local_room_timer(executor),
          event_room_timer(executor) {}

    std::shared_ptr<TunnelHandle> handle;
    std::shared_ptr<const TunnelSettings> settings_owner;
    const TunnelSettings& settings;
    const TunnelTimings timings;
    // The tunnel's executor: every socket and timer of the session lives here.
    boost::asio::any_io_executor executor;
    std::shared_ptr<BufferPool> pool;

    // Frames for the relay, and the wake-up of their writer.
    RelayOutbox outbox;
    runtime::Wakeup writer_wake;
    bool writer_closed = false;  // the writer writes what is queued, then closes
    // The relay reader waits here while too many of the tunnel's own
    // messages wait for the relay (see owes_relay_too_much).
    runtime::Wakeup replies_taken;
    // Paused readers wait here for their turn to read again.
    runtime::Wakeup drained;
    // Runs while the backlog is over its limit; each time it fires after the
    // relay took nothing for the stall limit, the readers paused then give up.
    boost::asio::steady_timer stall_timer;
    std::uint64_t stalls = 0;
    // The last time the relay connection took a frame.
    std::chrono::steady_clock::time_point last_written{};
    // The most a player reads from its local server at once: less while the
    // relay connection is the narrow part (see RelaySocket::frame_size).
    std::size_t read_size = read_chunk_size;

    PlayerTable connections;
    // Players with bytes delivered whose local writers have not been woken
    // yet: the relay reader wakes them once it has nothing more at hand, so
    // that the frames of one read reach a local server in one write.
    std::vector<std::shared_ptr<PlayerLink>> unwoken;
    std::uint64_t unwoken_bytes = 0;  // they are woken early when this grows large
    // Bytes queued for local servers, all players together. While they are
    // too many the relay reader waits: the relay then holds its players back
    // instead of the agent holding their bytes (see holds_relay_back).
    std::uint64_t local_queued = 0;
    // Runs while the relay reader waits for local servers; their progress
    // ends it early.
    boost::asio::steady_timer local_room_timer;
    bool reader_waits_for_local = false;
    // Runs while the relay reader waits for the owner to take the events
    // waiting for it.
    boost::asio::steady_timer event_room_timer;
    std::uint64_t events_looked_at = 0;  // events emitted when the reader last looked
    // Players closed while their local servers still had bytes to take;
    // their bytes count in local_queued until written or dropped.
    LingeringPlayers lingering;
    DatagramTable udp_sessions;
    DatagramTable voice_sessions;
    std::uint64_t next_seq = 0;
    std::optional<std::chrono::steady_clock::time_point> ping_sent_at;
    std::optional<std::chrono::steady_clock::time_point> last_binary_log;
    unsigned owed_pings = 0;  // ping ticks before the relay confirmed the registration
    bool registered = false;
    bool ended = false;

    void send_text(std::string text);
    // The answer to the relay's ping.
    void send_pong(std::string_view payload);
    // The close of player connection `stream`, behind its own data.
    void send_close(std::uint64_t stream, std::string text);
    // A frame carrying `counted` bytes of player connection `stream`, which
    // count towards the backlog until written.
    void send_stream(std::uint64_t stream, OutgoingFrame frame, std::uint64_t counted);
    void send_datagram(OutgoingFrame frame);
    // Called by the writer once it took frames off the outbox.
    void frames_taken();
    // Called by the writer for every frame it is done with, written or not.
    void frame_done(WriterItem& item, bool written);
    // Drops what still waits for the relay.
    void drop_unwritten();
    void ping();
    void wake_local_writers();
    // Whether the relay reader should wait for local servers to take what is
    // queued for them.
    bool holds_relay_back() const;
    // Whether the relay reader should wait for the relay to take the
    // messages it was answered with: a relay that reads nothing must not
    // make the agent queue an answer for everything it sends.
    bool owes_relay_too_much() const { return outbox.control_bytes() > relay_reply_limit; }
    // A local server took bytes, or a queue was dropped.
    void local_progress();
    // Lets lingering players go, the one closed longest ago first, while
    // too many linger or local_queued and `incoming` bytes are over the budget.
    void keep_local_budget(std::uint64_t incoming = 0);

private:
    static OutboxLimits outbox_limits(const TunnelTimings& timings);
    static void recycle(BufferPool& pool, OutgoingFrame& frame);
    void send_control(OutgoingFrame frame);
    void watch_stall(std::chrono::steady_clock::time_point due);
    void over_limit_now();
};

}  // namespace lumenrift::tunnel

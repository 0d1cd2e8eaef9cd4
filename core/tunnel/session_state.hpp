#pragma once
// What one relay session knows besides its connection. Everything of a
// tunnel runs on its one serial executor, so nothing here is locked: the
// relay reader, the writer, the players' and datagram peers' coroutines call
// into it directly. It owns its players and datagram peers; the session
// awaits its reader, writer and pings, then hands it to the connect loop,
// which lets it go once the last peer's task has ended. Once `ended` is set,
// the players' local writers only finish what was queued.

#include "runtime/wakeup.hpp"
#include "tunnel/datagram_peer.hpp"
#include "tunnel/local_backpressure.hpp"
#include "tunnel/message_buffer.hpp"
#include "tunnel/peer_table.hpp"
#include "tunnel/player_link.hpp"
#include "tunnel/relay_outbox.hpp"
#include "tunnel/tunnel_handle.hpp"
#include "tunnel/tunnel_limits.hpp"
#include "tunnel/tunnel_settings.hpp"
#include "tunnel/tunnel_timings.hpp"
#include "tunnel/writer_item.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumenrift::tunnel {

// Why a session ends; the first reason found is the one that counts.
enum class SessionEndReason {
    none,
    relay_ended,   // the relay connection ended, or the relay asked for a new registration
    relay_broken,  // the writer failed or ran out of time
    stop,          // the owner stopped the tunnel
};

struct SessionState {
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
          over_limit_begun(executor),
          connections(executor),
          local(executor, timings),
          event_room_timer(executor),
          udp_sessions(executor),
          voice_sessions(executor),
          ping_timer(executor),
          end_found(executor) {}
    SessionState(const SessionState&) = delete;
    SessionState& operator=(const SessionState&) = delete;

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
    runtime::Wakeup over_limit_begun;  // wakes the stall watch
    std::uint64_t stalls = 0;
    // The last time the relay connection took a frame.
    std::chrono::steady_clock::time_point last_written{};
    // The most a player reads from its local server at once: less while the
    // relay connection is the narrow part (see RelaySocket::frame_size).
    std::size_t read_size = read_chunk_size;

    PeerTable<PlayerLink> connections;
    // Bytes queued for local servers, and the players lingering with them
    // (see holds_relay_back).
    LocalBackpressure local;
    // Runs while the relay reader waits for the owner to take the events
    // waiting for it.
    boost::asio::steady_timer event_room_timer;
    std::uint64_t events_looked_at = 0;  // events emitted when the reader last looked
    PeerTable<DatagramPeer> udp_sessions;
    PeerTable<DatagramPeer> voice_sessions;
    std::optional<std::chrono::steady_clock::time_point> ping_sent_at;
    std::optional<std::chrono::steady_clock::time_point> last_binary_log;
    unsigned owed_pings = 0;  // ping ticks before the relay confirmed the registration
    bool registered = false;
    bool ended = false;
    boost::asio::steady_timer ping_timer;
    SessionEndReason end_reason = SessionEndReason::none;
    runtime::Wakeup end_found;

    // The session is to end for `reason`, unless a reason was found before.
    void end_for(SessionEndReason reason);
    // Returns once every player connection and datagram peer has ended, or
    // when cancelled.
    boost::asio::awaitable<void> peers_ended();
    // The stall watch: while the backlog is over its limit, readers paused
    // then give up each time the relay took nothing for the stall limit.
    boost::asio::awaitable<void> watch_stalls();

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
    // Whether the relay reader should wait for local servers to take what is
    // queued for them.
    bool holds_relay_back() const;
    // Whether the relay reader should wait for the relay to take the
    // messages it was answered with: a relay that reads nothing must not
    // make the agent queue an answer for everything it sends.
    bool owes_relay_too_much() const { return outbox.control_bytes() > relay_reply_limit; }

private:
    static OutboxLimits outbox_limits(const TunnelTimings& timings);
    static void recycle(BufferPool& pool, OutgoingFrame& frame);
    void send_control(OutgoingFrame frame);
    void over_limit_now();
};

}  // namespace lumenrift::tunnel

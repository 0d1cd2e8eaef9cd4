#pragma once
// Frames waiting for the relay connection, which every player of a tunnel
// shares. Frames of one player connection keep their order; between
// connections the writer takes turns by bytes (deficit round robin), and a
// connection that had nothing waiting goes before those that stayed busy, so
// a player with one small frame is not queued behind another's megabytes.
// The tunnel's own messages go first, in their order, then datagrams; a
// datagram that waited too long is dropped rather than sent late. Only one
// answer to the relay's pings is ever owed: a newer ping's payload replaces
// the one still waiting, in its place.
//
// The outbox also keeps the counts that decide who may read more from its
// local server: bytes of player data waiting or being written, per
// connection and in all.

#include "tunnel/writer_item.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>

namespace lumenrift::tunnel {

struct OutboxLimits {
    // Player bytes waiting for the relay above which a connection over its
    // share stops reading.
    std::uint64_t stream_limit = 0;
    // Datagram bytes that may wait; beyond them the oldest is dropped.
    std::uint64_t datagram_limit = 0;
    // A datagram that waited longer than this is dropped when its turn comes.
    std::chrono::milliseconds datagram_max_wait{0};
    // Bytes a busy connection gets per turn.
    std::size_t quantum = 0;
};

class RelayOutbox {
public:
    using Clock = std::chrono::steady_clock;
    // Given each frame that is dropped unwritten, for its buffer.
    using Recycle = std::function<void(OutgoingFrame&)>;

    RelayOutbox(OutboxLimits limits, Recycle recycle);
    RelayOutbox(const RelayOutbox&) = delete;
    RelayOutbox& operator=(const RelayOutbox&) = delete;

    // The key of a new player connection's stream, never used before: frames
    // of a closed connection may still wait when the next one opens.
    std::uint64_t open_stream() { return ++streams_opened_; }

    // A message of the tunnel's own (registration, pings, commands, closes
    // of connections that have nothing waiting).
    void push_control(OutgoingFrame frame);
    // The answer to the relay's ping: replaces the one still waiting, if any.
    void push_pong(OutgoingFrame frame);
    // The close of a player connection: behind what of it still waits or is
    // being written, so that it never overtakes the connection's data.
    void push_close(std::uint64_t stream, OutgoingFrame frame);
    // Player data of connection `stream`; `counted` bytes count towards the
    // backlog until the writer is done with the frame.
    void push_stream(std::uint64_t stream, OutgoingFrame frame, std::uint64_t counted);
    // A datagram queued at `now`; older ones make room if it does not fit.
    void push_datagram(OutgoingFrame frame, Clock::time_point now);

    // The next frame for the wire, or none. Datagrams that waited too long
    // by `now` are dropped on the way.
    std::optional<WriterItem> take(Clock::time_point now);
    // A frame taken and not written after all goes back where it was. Frames
    // are put back in the opposite order to their taking.
    void put_back(WriterItem item);
    // The writer is done with a frame taken, written or not. True when this
    // may let a paused connection read again.
    bool done(const WriterItem& item);
    // Drops every frame still waiting; those being written stay counted
    // until done.
    void clear();

    bool empty() const;
    // Bytes of the tunnel's own messages waiting, not yet taken.
    std::uint64_t control_bytes() const { return control_bytes_; }
    // Player bytes waiting or being written, all connections together.
    std::uint64_t backlog() const { return backlog_; }
    bool over_limit() const { return backlog_ > limits_.stream_limit; }
    // The same for one connection.
    std::uint64_t backlog_of(std::uint64_t stream) const;
    // Whether connection `stream` may read more from its local server: while
    // the backlog is within its limit anyone may; above it only a connection
    // whose own bytes are under an equal share of the limit among the busy
    // ones, so a busy player is the one held back, never a quiet one.
    bool may_read(std::uint64_t stream) const;
    std::uint64_t datagrams_dropped() const { return datagrams_dropped_; }
    std::uint64_t datagram_bytes() const { return datagram_bytes_; }

private:
    enum class List : std::uint8_t { none, fresh, old };

    struct Stream {
        std::deque<WriterItem> frames;
        std::uint64_t bytes = 0;     // counted bytes waiting or being written
        std::int64_t deficit = 0;    // bytes it may still send in its turn
        unsigned being_written = 0;  // frames taken and not yet done
        List list = List::none;
        List left = List::fresh;  // the list it was last taken off
    };

    std::deque<std::uint64_t>& list_of(List list) { return list == List::fresh ? fresh_ : old_; }
    void activate(std::uint64_t id, Stream& stream);
    std::optional<WriterItem> take_stream();
    void forget_if_idle(std::uint64_t id);
    std::uint64_t share() const;

    OutboxLimits limits_;
    Recycle recycle_;
    // The tunnel's own messages; the first of them is number
    // `control_first_`, so that the pong waiting among them is found by its
    // number.
    std::deque<WriterItem> control_;
    std::uint64_t control_first_ = 0;
    std::optional<std::uint64_t> pong_at_;
    std::uint64_t control_bytes_ = 0;
    std::deque<WriterItem> datagrams_;
    std::uint64_t datagram_bytes_ = 0;
    std::uint64_t datagrams_dropped_ = 0;
    std::unordered_map<std::uint64_t, Stream> streams_;
    // Connections with frames waiting: those that had none before get the
    // first turn (fresh), then they take turns with the rest (old).
    std::deque<std::uint64_t> fresh_;
    std::deque<std::uint64_t> old_;
    std::uint64_t backlog_ = 0;
    std::size_t busy_ = 0;  // connections with counted bytes
    std::uint64_t streams_opened_ = 0;
};

}  // namespace lumenrift::tunnel

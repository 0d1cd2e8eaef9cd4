#pragma once
// The sizes and counts that keep one tunnel's memory bounded.

#include <cstddef>
#include <cstdint>

namespace lumenrift::tunnel {

// Player and Bedrock signaling connections open at once in one session.
inline constexpr std::size_t local_connection_cap = 256;
// The read buffer of each local player connection.
inline constexpr std::size_t read_chunk_size = 32'768;
// While more than this waits for the relay, the players whose own bytes are
// over their share of it stop reading from their local servers.
inline constexpr std::uint64_t relay_backlog_limit = 4'194'304;
// Bytes of the tunnel's own messages waiting for the relay above which the
// relay is read no further: what a relay that reads nothing makes the agent
// owe it (the close of each connect refused) stays in its own buffers.
inline constexpr std::uint64_t relay_reply_limit = 65'536;
// Events for the tunnel's owner that may wait for it before the relay is
// read no further: a relay that makes a log line of every frame cannot
// outrun the console.
inline constexpr std::size_t event_backlog_limit = 4'096;
// Bytes a busy player's connection sends to the relay per turn.
inline constexpr std::size_t relay_turn_bytes = 16'384;
// Datagrams that may wait for the relay, all peers together; a datagram
// behind a longer queue would arrive too late to matter.
inline constexpr std::uint64_t datagram_queue_limit = 65'536;
// Most bytes that may wait for one local server before its player is dropped.
inline constexpr std::uint64_t local_queue_limit = 8'388'608;
// Most bytes that may wait for the local servers of one tunnel together
// before the relay is no longer read (servers that stopped taking bytes
// aside); one server holds the relay back from half its own limit on.
inline constexpr std::uint64_t local_queue_budget = 16'777'216;

// Closed players whose local servers have not yet taken what was queued
// for them, at once; beyond it the one closed longest ago is let go.
inline constexpr std::size_t lingering_player_cap = 256;

// Largest datagram carried either way.
inline constexpr std::size_t datagram_max = 2048;
// Datagram peers per table (game and voice each).
inline constexpr std::size_t datagram_session_cap = 256;
// The receive area of each datagram peer's local socket: any UDP datagram
// fits, or a batch of datagrams of at most datagram_max bytes each.
inline constexpr std::size_t datagram_receive_size = 65'536;

}  // namespace lumenrift::tunnel

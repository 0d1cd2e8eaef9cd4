#pragma once
// How much a connected TCP socket keeps unsent in the system. A connection
// that every player of a tunnel shares must not hold seconds of one player's
// bytes in the system's send buffer, where nothing can be put before them.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lumenrift::platform {

// The native handle of a TCP socket, as the asynchronous runtime gives it.
using NativeSocket = std::uintptr_t;

// Lets the socket report room for more only while fewer than about `bytes`
// wait unsent; where the system has no such setting, its send buffer is kept
// to what the path needs now, which may change: calling it again follows it.
// Failures leave the system's defaults.
void limit_unsent(NativeSocket socket, std::size_t bytes);

// Bytes written to the socket that the system has not sent yet; none where
// the system does not tell. The limit above is coarse (the system may take a
// whole segment's worth more), so a writer that must keep little unsent
// counts for itself.
std::optional<std::size_t> unsent_bytes(NativeSocket socket);

// Whether the system would take more now. Asking also makes it report the
// socket writable once it has room: a writer that stopped by its own count,
// without a send the system refused, is otherwise not told.
bool has_room(NativeSocket socket);

}  // namespace lumenrift::platform

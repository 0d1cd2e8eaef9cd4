#pragma once
// How much a connected TCP socket keeps unsent in the system. A connection
// that every player of a tunnel shares must not hold seconds of one player's
// bytes in the system's send buffer, where nothing can be put before them.

#include <cstddef>
#include <cstdint>

namespace lumenrift::platform {

// The native handle of a TCP socket, as the asynchronous runtime gives it.
using NativeSocket = std::uintptr_t;

// Lets the socket report room for more only while fewer than about `bytes`
// wait unsent; where the system has no such setting, its send buffer is kept
// to what the path needs. Failures leave the system's defaults.
void limit_unsent(NativeSocket socket, std::size_t bytes);

}  // namespace lumenrift::platform

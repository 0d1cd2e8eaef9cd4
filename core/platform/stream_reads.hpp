#pragma once
// Reads of a connected TCP socket that also say whether the system holds
// more behind them (net/until_empty.hpp builds on this).

#include "platform/socket_tuning.hpp"

#include <cstddef>

struct iovec;

namespace lumenrift::platform {

// Asks the system to tell, with each read of `socket`, what it still holds.
// Where it cannot (another system, an old kernel), reads simply do not say.
void watch_unread(NativeSocket socket);

enum class Unread { some, none, unknown };

struct ReadNow {
    bool ready = false;      // false: nothing to read yet (and nothing else changed)
    int error = 0;           // the system's error number; 0: none
    std::size_t transferred = 0;
    Unread left = Unread::unknown;
};

#if defined(__linux__)
// One non-blocking read into the system's own scatter pieces, as an
// asynchronous runtime's reactor makes it, with what the system said was
// left. The end of the stream is a read of nothing without an error.
ReadNow read_now(NativeSocket socket, iovec* pieces, std::size_t count, int flags);
#endif

}  // namespace lumenrift::platform

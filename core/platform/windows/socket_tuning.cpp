#include "platform/socket_tuning.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#ifndef SIO_IDEAL_SEND_BACKLOG_QUERY
#define SIO_IDEAL_SEND_BACKLOG_QUERY _IOR('t', 123, ULONG)
#endif

namespace lumenrift::platform {

// Windows has no limit on unsent bytes alone; it tells instead how much a
// connection needs queued to keep its path full (the ideal send backlog),
// and the send buffer is sized to that, never below `bytes`. The need grows
// as the connection gets going, so callers ask again from time to time.
void limit_unsent(NativeSocket socket, std::size_t bytes) {
    const auto handle = static_cast<SOCKET>(socket);
    ULONG ideal = 0;
    DWORD returned = 0;
    if (WSAIoctl(handle, SIO_IDEAL_SEND_BACKLOG_QUERY, nullptr, 0, &ideal, sizeof ideal, &returned, nullptr,
                 nullptr) != 0)
        return;
    const int size = static_cast<int>(std::max<std::size_t>(ideal, bytes));
    setsockopt(handle, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
}

// Windows does not tell; its send buffer, sized above, is the bound.
std::optional<std::size_t> unsent_bytes(NativeSocket) { return std::nullopt; }

// Without a count of unsent bytes, a writer only stops when a send is
// refused, which the system reports by itself.
bool has_room(NativeSocket) { return true; }

}  // namespace lumenrift::platform

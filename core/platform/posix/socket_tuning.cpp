#include "platform/socket_tuning.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#ifdef __linux__
#include <linux/sockios.h>
#endif

namespace lumenrift::platform {

void limit_unsent(NativeSocket socket, std::size_t bytes) {
#ifdef TCP_NOTSENT_LOWAT
    // The send buffer stays the system's own, growing with the path: only
    // what has not been sent yet is kept small.
    const int limit = static_cast<int>(bytes);
    ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit, sizeof limit);
#else
    (void)socket;
    (void)bytes;
#endif
}

std::optional<std::size_t> unsent_bytes(NativeSocket socket) {
#ifdef SIOCOUTQNSD
    int unsent = 0;
    if (::ioctl(static_cast<int>(socket), SIOCOUTQNSD, &unsent) == 0 && unsent >= 0)
        return static_cast<std::size_t>(unsent);
#else
    (void)socket;
#endif
    return std::nullopt;
}

bool has_room(NativeSocket socket) {
    pollfd wanted{static_cast<int>(socket), POLLOUT, 0};
    return ::poll(&wanted, 1, 0) == 1 && (wanted.revents & POLLOUT) != 0;
}

}  // namespace lumenrift::platform

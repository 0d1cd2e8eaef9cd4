#include "platform/socket_tuning.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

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

}  // namespace lumenrift::platform

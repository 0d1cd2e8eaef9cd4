#include "platform/stream_reads.hpp"

#if defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#endif

namespace lumenrift::platform {

void watch_unread(NativeSocket socket) {
#if defined(__linux__)
    // Refused by a system too old to know it: the reads then do not say.
    const int on = 1;
    ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INQ, &on, sizeof on);
#else
    (void)socket;
#endif
}

#if defined(__linux__)

ReadNow read_now(NativeSocket socket, iovec* pieces, std::size_t count, int flags) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    for (;;) {
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const auto bytes = ::recvmsg(static_cast<int>(socket), &message, flags);
        if (bytes < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
            return {true, errno, 0, Unread::unknown};
        }
        ReadNow read{true, 0, static_cast<std::size_t>(bytes), Unread::unknown};
        for (auto* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_TCP || header->cmsg_type != TCP_CM_INQ) continue;
            int unread = 0;
            std::memcpy(&unread, CMSG_DATA(header), sizeof unread);
            // The peer's end of the stream, not yet read, counts as one byte.
            read.left = unread == 0 ? Unread::none : Unread::some;
        }
        return read;
    }
}

#endif

}  // namespace lumenrift::platform

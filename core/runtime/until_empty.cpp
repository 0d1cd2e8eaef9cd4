/*
 * Asks Linux to report how many bytes a TCP socket still holds, and reads that report along with
 * the data. watch_unread sets the option; read_now makes one recvmsg call and looks through its
 * control messages, so its caller learns whether another read is worth trying. On other systems
 * watch_unread does nothing.
 */
#include "runtime/until_empty.hpp"

#if defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#endif

namespace lumenrift::runtime {

void watch_unread(boost::asio::ip::tcp::socket& socket) {
#if defined(__linux__)
    // Refused by a system too old to know it: the reads are then Asio's own.
    const int on = 1;
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_INQ, &on, sizeof on);
#else
    (void)socket;
#endif
}

#if defined(__linux__) && BOOST_ASIO_VERSION == 102600 && !defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)

bool read_now(int socket, boost::asio::detail::socket_ops::buf* buffers, std::size_t count, int flags,
              boost::system::error_code& ec, std::size_t& transferred, Unread& left) {
    // Room for one int-sized control message, aligned for the cmsghdr that is read from it.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    for (;;) {
        // Built afresh for each retry, because recvmsg also writes to this structure.
        msghdr message{};
        message.msg_iov = buffers;
        message.msg_iovlen = count;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const auto bytes = ::recvmsg(socket, &message, flags);
        if (bytes < 0) {
            if (errno == EINTR) continue;
            // Nothing has arrived yet: the outputs stay as they were and the caller has to wait
            // for readiness.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
            ec = boost::system::error_code(errno, boost::asio::error::get_system_category());
            transferred = 0;
            return true;
        }
        ec = bytes == 0 ? boost::system::error_code(boost::asio::error::eof) : boost::system::error_code();
        transferred = static_cast<std::size_t>(bytes);
        // Stays unknown unless a matching control message is found, for example when the option
        // was refused.
        left = Unread::unknown;
        for (auto* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_TCP || header->cmsg_type != TCP_CM_INQ) continue;
            int unread = 0;
            std::memcpy(&unread, CMSG_DATA(header), sizeof unread);
            // The peer's end of the stream, not yet read, counts as one byte.
            left = unread == 0 ? Unread::none : Unread::some;
        }
        return true;
    }
}

#endif

}  // namespace lumenrift::runtime

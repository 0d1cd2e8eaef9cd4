/*
 * Passes Asio's socket handle and read arguments to the platform layer and translates the outcome
 * into Asio's error codes.
 */
#include "net/until_empty.hpp"

namespace lumenrift::net {

void watch_unread(boost::asio::ip::tcp::socket& socket) {
    platform::watch_unread(static_cast<platform::NativeSocket>(socket.native_handle()));
}

#if defined(LUMENRIFT_UNTIL_EMPTY_IN_REACTOR)

bool read_now(int socket, boost::asio::detail::socket_ops::buf* buffers, std::size_t count, int flags,
              boost::system::error_code& ec, std::size_t& transferred, platform::Unread& left) {
    const auto read = platform::read_now(static_cast<platform::NativeSocket>(socket), buffers, count, flags);
    // The output arguments stay untouched here, as the operation is not done and will be tried
    // again.
    if (!read.ready) return false;
    transferred = read.transferred;
    left = read.left;
    if (read.error != 0) {
        ec = boost::system::error_code(read.error, boost::asio::error::get_system_category());
    } else {
        // Zero bytes without an error mean the peer ended the stream.
        ec = read.transferred == 0 ? boost::system::error_code(boost::asio::error::eof) : boost::system::error_code();
    }
    return true;
}

#endif

}  // namespace lumenrift::net

#pragma once
// A write that first gives the system what it takes at once: when the
// socket has room, as it nearly always has, the bytes leave without a wait,
// a completion handler or another turn of the event loop, and only what is
// left needs an asynchronous write.

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <span>

namespace lumenrift::runtime {

// Sends what the socket (which must not block) takes of `buffers` now. The
// pieces left unsent, the first one cut to its unsent part, go to `rest`
// (at least as long as `buffers`); returns how many there are. A full socket
// is no error; any other failure is `ec`.
std::size_t send_now(boost::asio::ip::tcp::socket& socket, std::span<const boost::asio::const_buffer> buffers,
                     std::span<boost::asio::const_buffer> rest, boost::system::error_code& ec);

}  // namespace lumenrift::runtime

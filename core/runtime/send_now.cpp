/*
 * Makes one write attempt, then walks the buffers to find what it left unsent.
 */
#include "runtime/send_now.hpp"

#include <boost/asio/error.hpp>

namespace lumenrift::runtime {

std::size_t send_now(boost::asio::ip::tcp::socket& socket, std::span<const boost::asio::const_buffer> buffers,
                     std::span<boost::asio::const_buffer> rest, boost::system::error_code& ec) {
    auto sent = socket.write_some(buffers, ec);
    if (ec == boost::asio::error::would_block) ec.clear();
    std::size_t count = 0;
    for (const auto& buffer : buffers) {
        // With buffers of 10 and 20 bytes and 15 sent, the first is skipped and the last 15 bytes
        // of the second go to rest.
        if (sent >= buffer.size()) {
            sent -= buffer.size();
            continue;
        }
        rest[count++] = buffer + sent;
        sent = 0;
    }
    return count;
}

}  // namespace lumenrift::runtime

#pragma once
// Reads of a TCP socket that know when they have emptied it.
//
// Before it waits for a socket, Asio tries to read it, and keeps trying first
// until a read returns nothing at all. Where a peer's messages come one per
// read, as a game's or a request's do, every other system call then finds
// nothing. The system can say, with each read, how many bytes it still holds
// (and that the peer's end of the stream is still to be read): with
// watch_unread(socket) once and reads into until_empty(buffers), a read that
// left nothing behind makes the next one wait for the system's word that more
// has come instead of trying. Without the system's answer (another system, a
// socket never watched) these reads are Asio's own.

#include "platform/stream_reads.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/version.hpp>

namespace lumenrift::net {

template <class Buffers>
struct UntilEmpty {
    Buffers buffers;

    auto begin() const { return boost::asio::buffer_sequence_begin(buffers); }
    auto end() const { return boost::asio::buffer_sequence_end(buffers); }
};

template <class Buffers>
UntilEmpty<Buffers> until_empty(const Buffers& buffers) {
    return UntilEmpty<Buffers>{buffers};
}

// Asks the system to tell, with each read of `socket`, what it still holds.
void watch_unread(boost::asio::ip::tcp::socket& socket);

// The read below takes the place of one inside Asio's reactor, whose layout
// is Asio's own business: it is written for this version (1.26.0) only, and
// left out for any other, where the reads are then Asio's own. A unit test
// fails once the Asio in use is not this one, so that the read is looked at
// again rather than lost without a word.
inline constexpr int until_empty_asio_version = 102600;

}  // namespace lumenrift::net

#if defined(__linux__) && BOOST_ASIO_VERSION == 102600 && !defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
#define LUMENRIFT_UNTIL_EMPTY_IN_REACTOR 1

#include <boost/asio/detail/buffer_sequence_adapter.hpp>
#include <boost/asio/detail/reactive_socket_recv_op.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/socket_base.hpp>

#include <cstddef>

namespace lumenrift::net {

// One non-blocking read as Asio's reactor makes it (platform::read_now):
// false while there is nothing to read yet; `left`, what the system said
// was left.
bool read_now(int socket, boost::asio::detail::socket_ops::buf* buffers, std::size_t count, int flags,
              boost::system::error_code& ec, std::size_t& transferred, platform::Unread& left);

}  // namespace lumenrift::net

namespace boost::asio::detail {

// Asio's read operation for these buffers: the same read, which also leaves
// the socket exhausted for the reactor when the system said nothing is left.
template <class Buffers>
class reactive_socket_recv_op_base<lumenrift::net::UntilEmpty<Buffers>> : public reactor_op {
public:
    reactive_socket_recv_op_base(const boost::system::error_code& success_ec, socket_type socket,
                                 socket_ops::state_type state, const lumenrift::net::UntilEmpty<Buffers>& buffers,
                                 socket_base::message_flags flags, func_type complete_func)
        : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func),
          socket_(socket),
          state_(state),
          buffers_(buffers.buffers),
          flags_(flags) {}

    // What tells that this read, and not Asio's own, is in effect.
    static constexpr bool reads_until_empty = true;

    static status do_perform(reactor_op* base) {
        auto* const o = static_cast<reactive_socket_recv_op_base*>(base);
        buffer_sequence_adapter<boost::asio::mutable_buffer, Buffers> bufs(o->buffers_);
        auto left = lumenrift::platform::Unread::unknown;
        if (!lumenrift::net::read_now(o->socket_, bufs.buffers(), bufs.count(), o->flags_, o->ec_,
                                          o->bytes_transferred_, left))
            return not_done;
        const bool stream = (o->state_ & socket_ops::stream_oriented) != 0;
        if (stream && (o->bytes_transferred_ == 0 || left == lumenrift::platform::Unread::none)) return done_and_exhausted;
        return done;
    }

private:
    socket_type socket_;
    socket_ops::state_type state_;
    Buffers buffers_;
    socket_base::message_flags flags_;
};

}  // namespace boost::asio::detail

#endif

// Reads that take a read leaving nothing behind as the socket emptied: none
// of them may miss bytes or the end of the stream that come afterwards, or
// that were there all along.

#include "net/until_empty.hpp"

#include <boost/asio/version.hpp>
#if defined(__linux__)
#include <boost/asio/detail/reactive_socket_recv_op.hpp>
#endif

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct Read {
    bool done = false;
    std::string bytes;
    error_code ec;
};

// A connected pair on loopback: `ours` is read on `io`, `peer` is written
// from the test with blocking calls.
struct Pair {
    asio::io_context io;
    asio::io_context peer_io;
    tcp::socket ours{io};
    tcp::socket peer{peer_io};

    Pair() {
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        peer.connect(acceptor.local_endpoint());
        acceptor.accept(ours);
        lumenrift::net::watch_unread(ours);
    }

    void send(const std::string& bytes) { asio::write(peer, asio::buffer(bytes)); }
    void end() { peer.shutdown(tcp::socket::shutdown_send); }

    // Starts one read of at most `room` bytes and runs until it is under way.
    void start(Read& read, std::string& buffer, std::size_t room) {
        buffer.assign(room, '\0');
        ours.async_read_some(lumenrift::net::until_empty(asio::buffer(buffer)),
                             [&read, &buffer](error_code ec, std::size_t n) {
                                 read.done = true;
                                 read.ec = ec;
                                 read.bytes = buffer.substr(0, n);
                             });
        io.restart();
        io.poll();
    }

    // Runs until the read ends; a read that never ends gives up after 5 s.
    void finish(Read& read) {
        io.restart();
        io.run_for(std::chrono::seconds(5));
        EXPECT_TRUE(read.done) << "the read never ended";
    }

    Read read(std::size_t room) {
        Read read;
        std::string buffer;
        start(read, buffer, room);
        finish(read);
        return read;
    }
};

TEST(UntilEmpty, TheEndOfTheStreamThatCameWithTheLastBytesIsRead) {
    Pair pair;
    // Bytes and the end arrive while a read waits: the system reports them
    // once, and that read takes only the bytes.
    Read first;
    std::string buffer;
    pair.start(first, buffer, 64);
    pair.send("hello");
    pair.end();
    pair.finish(first);
    EXPECT_EQ(first.bytes, "hello");
    EXPECT_FALSE(first.ec);
    const auto second = pair.read(64);
    EXPECT_TRUE(second.done);
    EXPECT_EQ(second.ec, asio::error::eof);
}

TEST(UntilEmpty, BytesThatComeAfterTheSocketWasEmptiedAreRead) {
    Pair pair;
    pair.send("a");
    EXPECT_EQ(pair.read(64).bytes, "a");
    for (const std::string later : {"b", "cd", "efg"}) {
        Read read;
        std::string buffer;
        pair.start(read, buffer, 64);
        EXPECT_FALSE(read.done) << "nothing was there to read";
        pair.send(later);
        pair.finish(read);
        EXPECT_EQ(read.bytes, later);
    }
    Read last;
    std::string buffer;
    pair.start(last, buffer, 64);
    pair.end();
    pair.finish(last);
    EXPECT_EQ(last.ec, asio::error::eof);
}

TEST(UntilEmpty, AFullBufferIsFollowedByTheRest) {
    Pair pair;
    pair.send("0123456789");
    EXPECT_EQ(pair.read(4).bytes, "0123");
    EXPECT_EQ(pair.read(4).bytes, "4567");
    EXPECT_EQ(pair.read(4).bytes, "89");
    pair.send("x");
    pair.end();
    EXPECT_EQ(pair.read(4).bytes, "x");
    EXPECT_EQ(pair.read(4).ec, asio::error::eof);
}

// The read stands in for one of Asio's own inside its reactor and is left
// out for any Asio but the one it was written for: after an upgrade the reads
// would silently be Asio's again, every other one finding nothing. This
// fails instead, until the read is looked at for the new Asio.
TEST(UntilEmpty, TheReactorTakesOurReadWithTheAsioItWasWrittenFor) {
#if defined(__linux__)
    using Op = asio::detail::reactive_socket_recv_op_base<lumenrift::net::UntilEmpty<asio::mutable_buffer>>;
    constexpr bool ours = requires { Op::reads_until_empty; };
    EXPECT_EQ(BOOST_ASIO_VERSION, lumenrift::net::until_empty_asio_version)
        << "net/until_empty.hpp was written for Asio 1.26.0 (BOOST_ASIO_VERSION 102600); check its read against "
           "this Asio's reactive_socket_recv_op_base, then change the version it names";
    EXPECT_TRUE(ours) << "the reactor reads sockets watched by watch_unread with Asio's own read";
#else
    GTEST_SKIP() << "only Linux says, with each read, what the socket still holds";
#endif
}

}  // namespace

// The relay connection's reads: a message that lies whole in what was read
// is lent from there, uncopied; one in pieces, or longer than one read, is
// gathered in the caller's buffer. Either way the bytes are the relay's.

#include "encoding/websocket_handshake.hpp"
#include "net/frame_writer.hpp"
#include "net/relay_endpoint.hpp"
#include "net/relay_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumenrift::engine_test {
namespace {

namespace asio = boost::asio;
namespace ws = encoding::websocket;
using tcp = asio::ip::tcp;
// Awaiting with this token yields the error code as the first element of a tuple instead of
// throwing, so a failed step ends a coroutine with a plain co_return.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// The string starts at the largest possible header plus the payload, then shrinks to the length
// stage() returns, since the real header may be shorter.
std::string server_frame(ws::Opcode opcode, const std::string& payload, bool fin = true) {
    net::FrameWriter writer(net::Role::server);
    std::string out(ws::header_max + payload.size(), '\0');
    out.resize(writer.stage(opcode, {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()},
                            reinterpret_cast<std::uint8_t*>(out.data())));
    // Clearing the top bit of the first byte marks the frame as not the last of its message: a
    // text frame's 0x81 becomes 0x01, and a continuation must follow.
    if (!fin) out[0] = static_cast<char>(out[0] & 0x7F);
    return out;
}

// Answers the upgrade, then sends `frames` in one write and ends the stream
// once the agent has closed its own.
asio::awaitable<void> relay(tcp::acceptor& acceptor, std::string frames) {
    auto [accept_error, socket] = co_await acceptor.async_accept(as_result);
    if (accept_error) co_return;
    std::string request;
    auto [read_error, head] = co_await asio::async_read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", as_result);
    if (read_error) co_return;
    // 19 is the length of "Sec-WebSocket-Key: ", so the key runs from there to the end of its
    // line.
    const auto key_at = request.find("Sec-WebSocket-Key: ") + 19;
    const auto key = request.substr(key_at, request.find("\r\n", key_at) - key_at);
    const auto answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " +
                        ws::accept_for_key(key) + "\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(answer), as_result);
    co_await asio::async_write(socket, asio::buffer(frames), as_result);
    // What the agent still sends (its close) is read until its end.
    std::string rest;
    // An error, the end of the stream included, is the only way out. Returning sooner would
    // destroy the socket, and closing it with unread bytes could reset the connection before the
    // agent has read every frame.
    for (;;) {
        auto [ec, n] = co_await asio::async_read(socket, asio::dynamic_buffer(rest), asio::transfer_at_least(1), as_result);
        if (ec) break;
    }
}

struct Read {
    net::ReadKind kind;
    std::string bytes;
    bool lent;  // not in the buffer handed to the read
};

asio::awaitable<void> agent(std::uint16_t port, std::vector<Read>& reads) {
    auto socket = net::make_relay_socket(co_await asio::this_coro::executor, false);
    net::RelayEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = std::to_string(port);
    endpoint.host_header = "127.0.0.1:" + endpoint.port;
    endpoint.target = "/ws";
    // A failed open leaves the reads empty, which the test's count check reports.
    if (!(co_await socket->open(endpoint)).ok()) co_return;
    net::MessageBuffer buffer(1024);
    for (;;) {
        const auto outcome = co_await socket->read(buffer);
        // Gathered bytes start where the caller's buffer starts, so comparing addresses tells them
        // from lent ones; an empty buffer can hold no message.
        const bool in_buffer = !buffer.empty() && outcome.message.data() == buffer.data();
        // The bytes are copied at once, because the message is only a view and the next read may
        // reuse what it points to.
        reads.push_back({outcome.kind, std::string(outcome.message), !in_buffer});
        // The final outcome is recorded before the loop ends, so a close counts as a read too.
        if (outcome.kind == net::ReadKind::closed || outcome.kind == net::ReadKind::failed) break;
    }
    socket->abort_after(std::chrono::seconds(5));
    co_await socket->close();
}

TEST(RelaySocketRead, WholeMessagesAreLentAndTheRestGathered) {
    const std::string small(100, 's');
    // Longer than one read takes from the system.
    std::string large(600'000, '\0');
    // The values repeat only every 256 bytes (0, 7, 14, and 3 at index 37), so a piece lost or put
    // in the wrong place shows up in the comparison.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
    // Six frames make five reads, because "hel" and its continuation "lo" arrive as one text
    // message.
    std::string frames = server_frame(ws::Opcode::binary, small) + server_frame(ws::Opcode::text, "hel", false) +
                         server_frame(ws::Opcode::continuation, "lo") + server_frame(ws::Opcode::ping, "p") +
                         server_frame(ws::Opcode::binary, large) + server_frame(ws::Opcode::close, ws::close_payload(1000));

    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::vector<Read> reads;
    // The acceptor already listens here, so the agent can connect whichever coroutine runs first.
    // Both run on this thread, so the reads need no lock.
    asio::co_spawn(io, relay(acceptor, std::move(frames)), asio::detached);
    asio::co_spawn(io, agent(acceptor.local_endpoint().port(), reads), asio::detached);
    // Returns as soon as both coroutines are done; the 30 seconds only bound a hang.
    io.run_for(std::chrono::seconds(30));

    // Stops the test here on a wrong count, since the checks below index up to reads[4].
    ASSERT_EQ(reads.size(), 5u);
    const struct {
        net::ReadKind kind;
        std::string bytes;
        bool lent;
    } expected[] = {
        {net::ReadKind::binary, small, true},
        {net::ReadKind::text, "hello", false},
        {net::ReadKind::ping, "p", true},
        {net::ReadKind::binary, large, false},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reads[i].kind, expected[i].kind);
        EXPECT_EQ(reads[i].bytes, expected[i].bytes);
        EXPECT_EQ(reads[i].lent, expected[i].lent);
    }
    EXPECT_EQ(reads[4].kind, net::ReadKind::closed);
}

}  // namespace
}  // namespace lumenrift::engine_test

// The devstack's WebSocket reader (make_server_ws_connection, as its HTTP
// server hands over an upgraded connection) on a client's masked stream. A
// client on 127.0.0.1 sends the input's stream (stream_script.hpp) and ends
// it, taking whatever comes back; the connection reads until a read fails, then
// closes as the relay's writer does. Its reads must be what
// expected_client_reads says, and what it wrote back must be the pongs and
// the close that it owes, each a whole server frame. parse_client_header
// is held to its own properties on the same stream first.
// Bits 4-5 of byte 0: the largest message (64, 1024, 65536 or 4 MiB);
// bit 6: the first piece came with the upgrade request (`early`).

#include "client_read_model.hpp"
#include "frame_model.hpp"
#include "fuzz_check.hpp"
#include "header_properties.hpp"
#include "loopback.hpp"
#include "stream_script.hpp"

#include "net/server_ws_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace lumenrift;
using namespace lumenrift::fuzz;
using namespace asio::experimental::awaitable_operators;
using tcp = asio::ip::tcp;
using boost::system::error_code;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t message_maxima[] = {64, 1024, 65'536, 4'194'304};

struct SeenRead {
    error_code ec;
    bool binary = false;
    std::string bytes;
};

struct ClientSeen {
    std::string replies;
    bool clean_end = false;  // the connection ended its stream, rather than resetting it
};

asio::awaitable<void> server(const StreamScript& script, std::size_t message_max, std::string_view early,
                             std::vector<SeenRead>& reads) {
    auto [accept_error, socket] = co_await Loopback::get().acceptor.async_accept(as_result);
    expect(!accept_error, "the client's connection is accepted");
    auto connection = devstack::make_server_ws_connection(std::move(socket), nullptr, std::string_view(), "127.0.0.1:1",
                                                          message_max, early);
    boost::beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        bool binary = false;
        const auto ec = co_await connection->read(buffer, binary);
        reads.push_back({ec, binary, std::string(static_cast<const char*>(buffer.data().data()), buffer.size())});
        if (ec) break;
    }
    co_await connection->close();
}

asio::awaitable<void> send(tcp::socket& socket, const StreamScript& script, std::size_t first) {
    for (auto next = first; next < script.pieces.size(); ++next) {
        if (next > first) co_await let_others_run();
        auto [ec, written] = co_await asio::async_write(socket, asio::buffer(script.pieces[next]), as_result);
        (void)written;
        if (ec) break;
    }
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> receive(tcp::socket& socket, ClientSeen& seen) {
    std::array<char, 4096> chunk;
    for (;;) {
        auto [ec, count] = co_await socket.async_read_some(asio::buffer(chunk), as_result);
        seen.replies.append(chunk.data(), count);
        if (ec) {
            seen.clean_end = ec == asio::error::eof;
            co_return;
        }
    }
}

asio::awaitable<void> client(const StreamScript& script, std::size_t first, ClientSeen& seen) {
    tcp::socket socket(co_await asio::this_coro::executor);
    auto [ec] = co_await socket.async_connect(Loopback::get().acceptor.local_endpoint(), as_result);
    expect(!ec, "the client connects");
    // Read while writing, so that pongs never hold up the stream.
    co_await (send(socket, script, first) && receive(socket, seen));
}

bool ends_as(const error_code& ec, ClientEnd end) {
    namespace websocket = boost::beast::websocket;
    const bool protocol = ec == boost::system::errc::protocol_error;
    switch (end) {
        case ClientEnd::protocol: return protocol;
        case ClientEnd::closed: return ec == websocket::error::closed;
        case ClientEnd::too_big: return ec == websocket::error::message_too_big;
        case ClientEnd::bad_payload: return ec == websocket::error::bad_frame_payload;
        case ClientEnd::eof: return ec == asio::error::eof;
        case ClientEnd::eof_or_protocol: return ec == asio::error::eof || protocol;
    }
    return false;
}

std::string shown(const std::vector<SeenRead>& seen, const ClientReads& expected) {
    std::string text = "reads were:";
    for (const auto& read : seen) {
        text += " " + (read.ec ? read.ec.message() : std::string(read.binary ? "binary" : "text")) + "(" +
                std::to_string(read.bytes.size()) + ")";
    }
    text += "; expected " + std::to_string(expected.messages.size()) + " message(s), then end " +
            std::to_string(static_cast<int>(expected.end));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    StreamScript script;
    if (!read_script(data, size, script)) return 0;
    check_header_parser(bytes_of(script.stream), true);
    const auto message_max = message_maxima[script.target_bits & 0x3];
    const bool early = (script.target_bits & 0x4) != 0 && !script.pieces.empty();

    auto& loopback = Loopback::get();
    std::vector<SeenRead> reads;
    ClientSeen seen;
    loopback.spawn(server(script, message_max, early ? script.pieces.front() : std::string_view(), reads));
    loopback.spawn(client(script, early ? 1 : 0, seen));
    loopback.run();

    const auto expected = expected_client_reads(script.stream, message_max);
    bool same = reads.size() == expected.messages.size() + 1 && ends_as(reads.back().ec, expected.end);
    for (std::size_t i = 0; same && i < expected.messages.size(); ++i) {
        same = !reads[i].ec && reads[i].binary == expected.messages[i].binary && reads[i].bytes == expected.messages[i].bytes;
    }
    expect(same, shown(reads, expected));

    // The pongs at once, then the close the connection owes: the client's
    // code echoed, its own after a frame it refused, none after the end.
    expect(seen.clean_end, "the connection ends its stream rather than resetting it");
    std::vector<ModelFrame> owed;
    for (const auto& payload : expected.pongs) owed.push_back({0xA, payload});
    const auto& end = reads.back().ec;
    if (expected.end == ClientEnd::closed) {
        owed.push_back({0x8, expected.close_echo});
    } else if (end != asio::error::eof) {
        owed.push_back({0x8, std::string("\x03\xe8", 2)});
    }
    const auto replies = model_frames(seen.replies, false);
    bool owed_sent = replies && replies->size() == owed.size();
    for (std::size_t i = 0; owed_sent && i < owed.size(); ++i)
        owed_sent = (*replies)[i].opcode == owed[i].opcode && (*replies)[i].payload == owed[i].payload;
    expect(owed_sent, "the connection writes the pongs and the close it owes, as whole server frames (" +
                          std::to_string(replies ? replies->size() : 0) + " of " + std::to_string(owed.size()) + ")");
    return 0;
}

// The agent's own WebSocket (RelaySocket, not a copy of its reading) on a
// relay's stream. A relay on 127.0.0.1 answers the agent's real handshake,
// sends the input's stream (stream_script.hpp) and ends it; the agent reads
// until a read ends the reading, then closes as its session does. Its reads
// must be what expected_relay_reads says, and its close frame must carry the
// relay's code (or 1000). parse_server_header is held to its own properties
// on the same stream first.
// Bit 4 of byte 0: the answer and the first piece go in one write, as when
// the relay's first frames come in the same read as its answer.

#include "frame_model.hpp"
#include "fuzz_check.hpp"
#include "header_properties.hpp"
#include "loopback.hpp"
#include "relay_read_model.hpp"
#include "stream_script.hpp"

#include "encoding/websocket_handshake.hpp"
#include "net/message_buffer.hpp"
#include "net/relay_socket.hpp"
#include "net/relay_endpoint.hpp"
#include "net/relay_limits.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace lumenrift;
using namespace lumenrift::fuzz;
using tcp = asio::ip::tcp;
// Errors come back as values beside the result instead of being thrown, so a connection broken by
// the other side is not reported as an exception escaping a coroutine.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

struct SeenRead {
    net::ReadKind kind = net::ReadKind::failed;
    std::string bytes;
    std::string error;
};

// What the relay got from the agent after its request's head.
struct RelaySeen {
    std::string frames;
    bool clean_end = false;  // the agent ended its stream, rather than resetting it
};

// The leading line break ties the name to the start of a header line; case and spacing must match
// exactly. A line "Sec-WebSocket-Key: abc" gives abc, and a head without the header gives an empty
// key.
std::string key_of(std::string_view head) {
    constexpr std::string_view name = "\r\nSec-WebSocket-Key: ";
    const auto at = head.find(name);
    if (at == std::string_view::npos) return {};
    const auto start = at + name.size();
    return std::string(head.substr(start, head.find("\r\n", start) - start));
}

// False tells the relay to stop sending, not that anything is wrong: the agent may close before
// the stream is through.
asio::awaitable<bool> write_all(tcp::socket& socket, std::string_view bytes) {
    auto [ec, written] = co_await asio::async_write(socket, asio::buffer(bytes), as_result);
    (void)written;
    co_return !ec;
}

// Everything until the peer's end; false when it reset the connection instead.
asio::awaitable<bool> read_to_end(tcp::socket& socket, std::string& into) {
    std::array<char, 4096> chunk;
    for (;;) {
        auto [ec, count] = co_await socket.async_read_some(asio::buffer(chunk), as_result);
        into.append(chunk.data(), count);
        if (ec) co_return ec == asio::error::eof;
    }
}

asio::awaitable<void> relay(const StreamScript& script, bool answer_with_frames, RelaySeen& seen) {
    auto [accept_error, socket] = co_await Loopback::get().acceptor.async_accept(as_result);
    expect(!accept_error, "the agent's connection is accepted");
    std::string request;
    auto [read_error, head] = co_await asio::async_read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", as_result);
    expect(!read_error, "the agent sends its upgrade request");
    // async_read_until may read past the blank line; head counts the bytes up to and including it,
    // and what follows already belongs to the agent's frames.
    seen.frames = request.substr(head);
    std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
        encoding::websocket::accept_for_key(key_of(std::string_view(request).substr(0, head))) + "\r\n\r\n";
    std::size_t next = 0;
    if (answer_with_frames && !script.pieces.empty()) answer += script.pieces[next++];
    bool open = co_await write_all(socket, answer);
    for (; open && next < script.pieces.size(); ++next) {
        co_await let_others_run();
        open = co_await write_all(socket, script.pieces[next]);
    }
    boost::system::error_code ignored;
    // Only the sending side is shut, so the agent sees the stream's end while its close frame can
    // still be read. An error here is ignored, since the agent may already be gone.
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    seen.clean_end = co_await read_to_end(socket, seen.frames);
}

asio::awaitable<void> agent(std::uint16_t port, std::vector<SeenRead>& reads) {
    auto socket = net::make_relay_socket(co_await asio::this_coro::executor, false);
    net::RelayEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = std::to_string(port);
    endpoint.host_header = "127.0.0.1:" + endpoint.port;
    endpoint.target = "/ws";
    const auto opened = co_await socket->open(endpoint);
    expect(opened.ok(), "the agent takes a right answer to its upgrade: " + (opened.ok() ? std::string() : opened.error()));
    net::MessageBuffer buffer;
    for (;;) {
        auto outcome = co_await socket->read(buffer);
        // The message is copied out, as the next read is given the same buffer.
        reads.push_back({outcome.kind, std::string(outcome.message), std::move(outcome.error)});
        // A dropped read ends the loop too, and as matches accepts it for no expected kind, it is
        // reported as a mismatch.
        if (outcome.kind != net::ReadKind::text && outcome.kind != net::ReadKind::binary &&
            outcome.kind != net::ReadKind::ping)
            break;
    }
    // Called whichever way the reading ended, also after a failure, where the model expects code
    // 1000.
    co_await socket->close();
}

const char* name_of(net::ReadKind kind) {
    switch (kind) {
        case net::ReadKind::text: return "text";
        case net::ReadKind::binary: return "binary";
        case net::ReadKind::ping: return "ping";
        case net::ReadKind::closed: return "closed";
        case net::ReadKind::failed: return "failed";
        case net::ReadKind::dropped: return "dropped";
    }
    return "?";
}

const char* name_of(RelayRead kind) {
    switch (kind) {
        case RelayRead::text: return "text";
        case RelayRead::binary: return "binary";
        case RelayRead::ping: return "ping";
        case RelayRead::closed: return "closed";
        case RelayRead::failed: return "failed";
        case RelayRead::closed_or_failed: return "closed or failed";
    }
    return "?";
}

// Bytes count only for messages and pings. A failure must also carry a reason, while
// closed_or_failed takes either ending, with the same demand on a failure.
bool matches(const SeenRead& seen, const ExpectedRelayRead& expected) {
    switch (expected.kind) {
        case RelayRead::text: return seen.kind == net::ReadKind::text && seen.bytes == expected.bytes;
        case RelayRead::binary: return seen.kind == net::ReadKind::binary && seen.bytes == expected.bytes;
        case RelayRead::ping: return seen.kind == net::ReadKind::ping && seen.bytes == expected.bytes;
        case RelayRead::closed: return seen.kind == net::ReadKind::closed;
        case RelayRead::failed: return seen.kind == net::ReadKind::failed && !seen.error.empty();
        case RelayRead::closed_or_failed:
            return seen.kind == net::ReadKind::closed || (seen.kind == net::ReadKind::failed && !seen.error.empty());
    }
    return false;
}

// Both lists, for the report of a mismatch.
std::string shown(const std::vector<SeenRead>& seen, const RelayReads& expected) {
    // Sizes are shown, not contents, as in "reads were: text(5) closed(0); expected: text(5)
    // failed(0)".
    std::string text = "reads were:";
    for (const auto& read : seen)
        text += std::string(" ") + name_of(read.kind) + "(" + std::to_string(read.bytes.size()) + (read.error.empty() ? "" : ", " + read.error) + ")";
    text += "; expected:";
    for (const auto& read : expected.reads)
        text += std::string(" ") + name_of(read.kind) + "(" + std::to_string(read.bytes.size()) + ")";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    StreamScript script;
    if (!read_script(data, size, script)) return 0;
    check_header_parser(bytes_of(script.stream), false);

    auto& loopback = Loopback::get();
    RelaySeen seen;
    std::vector<SeenRead> reads;
    loopback.spawn(relay(script, (script.target_bits & 0x1) != 0, seen));
    // The socket has been listening since Loopback was made, so the agent may connect before the
    // relay accepts. The port is read here because the system picked it.
    loopback.spawn(agent(loopback.acceptor.local_endpoint().port(), reads));
    // Between them the coroutines hold references to script, seen and reads, so these must stay
    // alive, and are complete, only once this has returned.
    loopback.run();

    const auto expected = expected_relay_reads(script.stream, net::max_relay_message);
    // The sizes are compared first, so the index below stays within both lists; the loop stops at
    // the first mismatch.
    bool same = reads.size() == expected.reads.size();
    for (std::size_t i = 0; same && i < reads.size(); ++i) same = matches(reads[i], expected.reads[i]);
    expect(same, shown(reads, expected));
    // After a reset, frames the agent sent may have been lost, so the close frame is checked only
    // when its stream ended cleanly.
    if (seen.clean_end) {
        // The agent here only reads and closes and answers no ping itself, so exactly one masked
        // frame is due. A relay's close with code 1001 and a reason must be answered with the
        // payload 0x03 0xe9.
        const auto frames = model_frames(seen.frames, true);
        expect(frames && frames->size() == 1 && frames->front().opcode == 0x8 &&
                   frames->front().payload == expected.close_answer,
               "the agent's last word is one close frame with the relay's code, or 1000");
    }
    return 0;
}

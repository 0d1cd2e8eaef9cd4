/*
 * Two blocking WebSocket clients for tests. WsClient leaves framing to Beast: a call starts an
 * asynchronous operation, then drives the client's own io_context until the handler has stored a
 * result or the time is up. RawWsClient works on the bare TCP stream: received bytes gather in one
 * buffer, from whose front upgrade cuts the HTTP head and read_frame then cuts one frame at a
 * time, so the upgrade has to come first. The frame builders at the end produce bytes to pass to
 * RawWsClient::send.
 */
#include "support/ws_client.hpp"

#include "support/run_until.hpp"
#include "support/socket_reader.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <utility>

namespace lumenrift::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

// Applies to each step by itself: connect runs two steps, so it may take up to twice this long.
// Reads have their own limit.
constexpr auto ws_step_timeout = 10s;

}  // namespace

// The stream is built on `context`, so `context` must stay declared before it and be destroyed
// after it. Pending reads hold a reference to this object; it lives behind a unique_ptr, so moving
// a WsClient does not move it.
struct WsClient::State {
    asio::io_context context;
    beast::websocket::stream<beast::tcp_stream> ws{context};
    beast::flat_buffer buffer;
    // True from the start of an async_read until its result is taken, also across a read that
    // timed out.
    bool reading = false;
    std::optional<error_code> read_result;

    // Runs one operation to its end or to the time limit. The outcome is
    // shared with the handler, which may complete after a time-out.
    template <class Start>
    Status run(Start start, const char* what) {
        auto result = std::make_shared<std::optional<error_code>>();
        // The variadic tail lets one handler serve operations that report only an error and those
        // that add a byte count.
        start([result](error_code ec, auto&&...) { *result = ec; });
        if (!run_until(context, [&] { return result->has_value(); }, ws_step_timeout))
            return fail(std::string(what) + ": timed out");
        if (**result) return fail(std::string(what) + ": " + (*result)->message());
        return {};
    }

    // The message is owned by the operation, which may outlive a time-out.
    Status write(std::string_view bytes, bool binary) {
        // The stream keeps this setting for later messages, so it is set anew before each write.
        ws.binary(binary);
        auto message = std::make_shared<std::string>(bytes);
        return run(
            [&](auto done) {
                // async_write only refers to the bytes; the copy of `message` in the handler keeps
                // them alive until the operation completes.
                ws.async_write(asio::buffer(*message), [message, done](error_code ec, std::size_t n) { done(ec, n); });
            },
            "write");
    }
};

WsClient::WsClient() : state_(std::make_unique<State>()) {}
// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
WsClient::~WsClient() = default;
WsClient::WsClient(WsClient&&) noexcept = default;
WsClient& WsClient::operator=(WsClient&&) noexcept = default;

Status WsClient::connect(std::uint16_t port, const std::string& path) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    auto connected = state_->run([&](auto done) { beast::get_lowest_layer(state_->ws).async_connect(endpoint, done); },
                                 "connect");
    if (!connected) return connected;
    // Small frames sent back to back must not wait for acknowledgements.
    error_code ignored;
    // Failure only costs speed, so it does not fail the connect.
    beast::get_lowest_layer(state_->ws).socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    // A client masks what it sends through this buffer; the default 4 KiB
    // would cut large messages into many small writes.
    state_->ws.write_buffer_bytes(256 * 1024);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    return state_->run([&](auto done) { state_->ws.async_handshake(host, path, done); }, "handshake");
}

Status WsClient::send_text(std::string_view text) { return state_->write(text, false); }
Status WsClient::send_binary(std::string_view bytes) { return state_->write(bytes, true); }

Result<WsMessage> WsClient::read(std::chrono::milliseconds timeout) {
    State& s = *state_;
    // After a time-out the earlier async_read is still pending, and a stream allows only one read
    // at a time. So no second one is started: if a 100 ms read gives up and the message comes
    // later, the next call waits for that same handler and returns its message.
    if (!s.reading) {
        s.reading = true;
        // Must be emptied before the start, or the wait below would end at once on the previous
        // read's result.
        s.read_result.reset();
        s.ws.async_read(s.buffer, [&s](error_code ec, std::size_t) { s.read_result = ec; });
    }
    if (!run_until(s.context, [&] { return s.read_result.has_value(); }, timeout)) return fail("read: timed out");
    s.reading = false;
    if (*s.read_result) return fail("read: " + s.read_result->message());
    WsMessage message{s.ws.got_binary(), beast::buffers_to_string(s.buffer.data())};
    // async_read appends to the buffer; without this the next message would begin with the bytes
    // of this one.
    s.buffer.consume(s.buffer.size());
    return message;
}

Status WsClient::close() {
    // Completes only when the server's close frame has come back too, so a server that does not
    // answer it makes this time out.
    return state_->run([&](auto done) { state_->ws.async_close(beast::websocket::close_code::normal, done); }, "close");
}

// --- RawWsClient -------------------------------------------------------------------

namespace {

constexpr auto raw_ws_step_timeout = 10s;
// The key and accept value of RFC 6455's own example.
constexpr std::string_view raw_ws_key = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view raw_ws_accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// The second byte and any extended length, with `mask_bit` set or not.
std::string raw_ws_length(std::uint8_t mask_bit, std::uint64_t length) {
    // Lengths up to 125 fit in the second byte; 126 and 127 there announce two or eight length
    // bytes, highest byte first. So 125 gives one byte, 300 gives 126, 0x01, 0x2c, and 65536 gives
    // 127 and then 00 00 00 00 00 01 00 00.
    std::string bytes;
    if (length < 126) {
        bytes += static_cast<char>(mask_bit | length);
    } else if (length <= 0xffff) {
        bytes += static_cast<char>(mask_bit | 126);
        for (int shift = 8; shift >= 0; shift -= 8) bytes += static_cast<char>((length >> shift) & 0xff);
    } else {
        bytes += static_cast<char>(mask_bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>((length >> shift) & 0xff);
    }
    return bytes;
}

// The size of the whole frame at the start of `bytes`, once its header is there.
std::optional<std::size_t> raw_ws_frame_size(std::string_view bytes) {
    // The result may be larger than `bytes`; the caller must compare before cutting the frame out.
    if (bytes.size() < 2) return std::nullopt;
    const auto second = static_cast<std::uint8_t>(bytes[1]);
    const std::size_t extra = (second & 0x7f) == 126 ? 2 : (second & 0x7f) == 127 ? 8 : 0;
    // A masked frame's key counts towards the size, even though read_frame refuses such a frame.
    const std::size_t key = (second & 0x80) != 0 ? 4 : 0;
    if (bytes.size() < 2 + extra) return std::nullopt;
    std::uint64_t length = second & 0x7f;
    if (extra > 0) length = 0;
    // With 0x82 0x7e 0x01 0x2c the length is (1 << 8) | 0x2c = 300 and the whole frame 2 + 2 + 300
    // = 304 bytes. The cast matters where char is signed: a byte of 0x80 or more would otherwise
    // set all the higher bits.
    for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | static_cast<std::uint8_t>(bytes[2 + i]);
    return 2 + extra + key + static_cast<std::size_t>(length);
}

// A header's value in an answer's head, the name in any case; empty when absent.
std::string raw_ws_header(std::string_view head, std::string_view name) {
    const auto lower = [](std::string_view text) {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return out;
    };
    const auto lower_head = lower(head);
    // The leading line break ties the match to the start of a line, so a longer name that merely
    // ends in `name` is not taken. Lower-casing keeps every position, so `at` also holds in
    // `head`, from which the value is cut with its case intact.
    const auto at = lower_head.find("\r\n" + lower(name) + ":");
    if (at == std::string::npos) return {};
    const auto from = at + 2 + name.size() + 1;
    const auto end = head.find("\r\n", from);
    auto value = std::string(head.substr(from, end - from));
    // For a value of spaces only, the first erase removes everything, and npos + 1 wraps to 0 in
    // the second, which is harmless on an empty string.
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of(' ') + 1);
    return value;
}

}  // namespace

struct RawWsClient::State : SocketReader {
    std::uint16_t port = 0;

    // `ended` stays empty while the stream is open, which tells a time-out from a stream that
    // ended.
    std::string end_text() const { return ended ? "the stream ended (" + ended->message() + ")" : "timed out"; }
};

RawWsClient::RawWsClient() : state_(std::make_unique<State>()) {}
RawWsClient::~RawWsClient() = default;

Status RawWsClient::connect(std::uint16_t port) {
    auto result = std::make_shared<std::optional<error_code>>();
    state_->socket.async_connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                 [result](error_code ec) { *result = ec; });
    if (!run_until(state_->context, [&] { return result->has_value(); }, raw_ws_step_timeout))
        return fail("connect: timed out");
    if (**result) return fail("connect: " + (*result)->message());
    // Kept for the Host header that upgrade writes.
    state_->port = port;
    // Frames written one by one must leave one by one.
    error_code ignored;
    state_->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    return {};
}

Result<std::string> RawWsClient::upgrade(std::string_view headers) {
    State& s = *state_;
    const std::string request = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + std::string(headers) + "\r\n";
    if (auto sent = send(request); !sent) return fail(sent.error());
    // The search below, not this call, decides the outcome: the wait may also stop for a time-out
    // or the end of the stream.
    s.receive_until([&] { return s.received.find("\r\n\r\n") != std::string::npos; }, raw_ws_step_timeout);
    const auto end = s.received.find("\r\n\r\n");
    if (end == std::string::npos) return fail("upgrade: no whole answer: " + s.end_text());
    // Keeps the line break of the last header, so raw_ws_header finds an end for every line. The
    // erase then drops all four bytes of the separator, leaving frames that arrived together with
    // the head.
    std::string head = s.received.substr(0, end + 2);
    s.received.erase(0, end + 4);
    return head;
}

Status RawWsClient::open(std::uint16_t port) {
    if (auto connected = connect(port); !connected) return connected;
    const auto head = upgrade("Sec-WebSocket-Key: " + std::string(raw_ws_key) + "\r\nSec-WebSocket-Version: 13\r\n");
    if (!head) return fail(head.error());
    // The space after 101 makes the status code match as a whole.
    if (!head->starts_with("HTTP/1.1 101 ")) return fail("upgrade refused: " + *head);
    if (raw_ws_header(*head, "Sec-WebSocket-Accept") != raw_ws_accept) return fail("wrong accept value: " + *head);
    return {};
}

Status RawWsClient::send(std::string_view bytes) {
    error_code ec;
    asio::write(state_->socket, asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) return fail("send: " + ec.message());
    return {};
}

Result<ServerFrame> RawWsClient::read_frame(std::chrono::milliseconds timeout) {
    State& s = *state_;
    const auto whole = [&] {
        const auto size = raw_ws_frame_size(s.received);
        return size && s.received.size() >= *size;
    };
    s.receive_until(whole, timeout);
    // Asked again because the wait may have ended without a whole frame; the byte count in the
    // message shows how far it got.
    if (!whole()) return fail("read: no whole frame (" + std::to_string(s.received.size()) + " bytes): " + s.end_text());
    const auto first = static_cast<std::uint8_t>(s.received[0]);
    const auto second = static_cast<std::uint8_t>(s.received[1]);
    if ((second & 0x80) != 0) return fail("read: the server masked a frame");
    const auto size = *raw_ws_frame_size(s.received);
    // No key is counted, as masked frames were refused above. A 300-byte payload has size 304 and
    // header 4, so substr takes 300 bytes.
    const std::size_t header = (second & 0x7f) == 126 ? 4 : (second & 0x7f) == 127 ? 10 : 2;
    ServerFrame frame{(first & 0x80) != 0, first, static_cast<std::uint8_t>(first & 0x0f), s.received.substr(header, size - header)};
    // Frames that arrived behind this one stay for the next call.
    s.received.erase(0, size);
    return frame;
}

Result<std::string> RawWsClient::read_to_end(std::chrono::milliseconds timeout) {
    State& s = *state_;
    // A condition that is never met, so only the end of the stream or the time limit stops the
    // wait.
    s.receive_until([] { return false; }, timeout);
    if (!s.ended) return fail("read: timed out before the end of the stream");
    // eof is the orderly end; any other code, such as a reset, counts as a failure.
    if (*s.ended != asio::error::eof) return fail("read: the stream ended badly: " + s.ended->message());
    return std::exchange(s.received, {});
}

void RawWsClient::close() {
    error_code ignored;
    state_->socket.close(ignored);
}

std::string masked_frame_header(std::uint8_t first, std::uint64_t length, std::array<std::uint8_t, 4> mask) {
    std::string bytes(1, static_cast<char>(first));
    // `length` is written as given, with no payload to match it, so a test can send header and
    // payload separately.
    bytes += raw_ws_length(0x80, length);
    bytes.append(mask.begin(), mask.end());
    return bytes;
}

std::string masked_frame(std::uint8_t first, std::string_view payload, std::array<std::uint8_t, 4> mask) {
    std::string bytes = masked_frame_header(first, payload.size(), mask);
    // The key repeats every four bytes: payload[4] meets mask[0] again. With the default mask, 'H'
    // (0x48) goes out as 0x48 ^ 0x5d = 0x15.
    for (std::size_t i = 0; i < payload.size(); ++i) bytes += static_cast<char>(payload[i] ^ mask[i % 4]);
    return bytes;
}

std::string unmasked_frame(std::uint8_t first, std::string_view payload) {
    std::string bytes(1, static_cast<char>(first));
    // With `first` 0x81 and payload "Hi" the frame is 81 02 48 69.
    bytes += raw_ws_length(0, payload.size());
    bytes += payload;
    return bytes;
}

}  // namespace lumenrift::testing

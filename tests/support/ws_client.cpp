#include "support/ws_client.hpp"

#include "support/run_until.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>
#include <optional>

namespace lumenrift::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

constexpr auto ws_step_timeout = 10s;

}  // namespace

struct WsClient::State {
    asio::io_context context;
    beast::websocket::stream<beast::tcp_stream> ws{context};
    beast::flat_buffer buffer;
    bool reading = false;
    std::optional<error_code> read_result;

    // Runs one operation to its end or to the time limit. The outcome is
    // shared with the handler, which may complete after a time-out.
    template <class Start>
    Status run(Start start, const char* what) {
        auto result = std::make_shared<std::optional<error_code>>();
        start([result](error_code ec, auto&&...) { *result = ec; });
        if (!run_until(context, [&] { return result->has_value(); }, ws_step_timeout))
            return fail(std::string(what) + ": timed out");
        if (**result) return fail(std::string(what) + ": " + (*result)->message());
        return {};
    }

    // The message is owned by the operation, which may outlive a time-out.
    Status write(std::string_view bytes, bool binary) {
        ws.binary(binary);
        auto message = std::make_shared<std::string>(bytes);
        return run(
            [&](auto done) {
                ws.async_write(asio::buffer(*message), [message, done](error_code ec, std::size_t n) { done(ec, n); });
            },
            "write");
    }
};

WsClient::WsClient() : state_(std::make_unique<State>()) {}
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
    if (!s.reading) {
        s.reading = true;
        s.read_result.reset();
        s.ws.async_read(s.buffer, [&s](error_code ec, std::size_t) { s.read_result = ec; });
    }
    if (!run_until(s.context, [&] { return s.read_result.has_value(); }, timeout)) return fail("read: timed out");
    s.reading = false;
    if (*s.read_result) return fail("read: " + s.read_result->message());
    WsMessage message{s.ws.got_binary(), beast::buffers_to_string(s.buffer.data())};
    s.buffer.consume(s.buffer.size());
    return message;
}

Status WsClient::close() {
    return state_->run([&](auto done) { state_->ws.async_close(beast::websocket::close_code::normal, done); }, "close");
}

}  // namespace lumenrift::testing

#include "tunnel/relay_socket.hpp"

#include "encoding/ip_address_text.hpp"
#include "platform/tls_roots.hpp"
#include "settings/settings.hpp"
#include "tunnel/read_ahead_socket.hpp"
#include "tunnel/relay_url.hpp"
#include "tunnel/tunnel_timings.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace lumenrift::tunnel {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

}  // namespace

// The WebSocket layer closes the connection through these, found by their
// argument: the socket underneath is torn down as a plain one would be.
template <class TeardownHandler>
void async_teardown(beast::role_type role, ReadAheadSocket& socket, TeardownHandler&& handler) {
    websocket::async_teardown(role, socket.next_layer(), std::forward<TeardownHandler>(handler));
}
void teardown(beast::role_type role, ReadAheadSocket& socket, error_code& ec) {
    websocket::teardown(role, socket.next_layer(), ec);
}

namespace {

// A plain socket underneath, reading ahead: the connection's time limits are
// our own, so the bookkeeping of a stream with timeouts would be spent on
// every read.
using PlainWs = websocket::stream<ReadAheadSocket>;
using TlsWs = websocket::stream<beast::ssl_stream<ReadAheadSocket>>;

constexpr const char* aborted = "Operation aborted.";

// A relay message read straight into a pooled buffer: the WebSocket layer
// sees it as a dynamic buffer.
class MessageSink {
public:
    using const_buffers_type = asio::const_buffer;
    using mutable_buffers_type = asio::mutable_buffer;

    explicit MessageSink(MessageBuffer& buffer) : buffer_(buffer) {}

    std::size_t size() const { return buffer_.size(); }
    // The WebSocket layer limits a message itself; this only keeps the sum in range.
    std::size_t max_size() const { return std::size_t(1) << 31; }
    std::size_t capacity() const { return buffer_.capacity(); }
    const_buffers_type data() const { return {buffer_.data(), buffer_.size()}; }
    mutable_buffers_type prepare(std::size_t count) {
        buffer_.reserve(buffer_.size() + count);
        prepared_ = count;
        return {buffer_.data() + buffer_.size(), count};
    }
    void commit(std::size_t count) {
        buffer_.set_size(buffer_.size() + std::min(count, prepared_));
        prepared_ = 0;
    }
    void consume(std::size_t count) { buffer_.consume(count); }

private:
    MessageBuffer& buffer_;
    std::size_t prepared_ = 0;
};

// System roots, plus the extra PEM roots a development build may name.
asio::ssl::context make_tls_context() {
    asio::ssl::context context(asio::ssl::context::tls_client);
    platform::trust_system_roots(context.native_handle());
    error_code ignored;
    if (const auto& extra = settings::current().ca_file) context.load_verify_file(extra->string(), ignored);
    context.set_verify_mode(asio::ssl::verify_peer);
    return context;
}

template <class Ws>
class Socket final : public RelaySocket, public std::enable_shared_from_this<Socket<Ws>> {
    static constexpr bool tls = std::is_same_v<Ws, TlsWs>;

public:
    explicit Socket(const asio::any_io_executor& executor)
        : executor_(executor),
          tls_context_(tls ? make_tls_context() : asio::ssl::context(asio::ssl::context::tls_client)),
          resolver_(executor_),
          ws_(make_ws()),
          write_deadline_(executor_),
          abort_deadline_(executor_) {}

    asio::awaitable<Status> open(const RelayEndpoint& endpoint) override {
        error_code ec;
        const auto found =
            co_await resolver_.async_resolve(endpoint.host, endpoint.port, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(ec.message());
        // An abort that came between two steps found nothing to cancel.
        if (dropped_) co_return fail(aborted);
        auto& stream = beast::get_lowest_layer(ws_);
        co_await asio::async_connect(stream, found, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(ec.message());
        if (dropped_) co_return fail(aborted);
        stream.set_option(tcp::no_delay(true), ec);
        if constexpr (tls) {
            auto& layer = ws_.next_layer();
            // Server names are sent for host names only, never for literal addresses.
            if (!encoding::is_ip_text(endpoint.host)) SSL_set_tlsext_host_name(layer.native_handle(), endpoint.host.c_str());
            layer.set_verify_callback(asio::ssl::host_name_verification(endpoint.host));
            co_await layer.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return fail(ec.message());
            if (dropped_) co_return fail(aborted);
        }
        ws_.read_message_max(max_relay_message);
        // Each message goes out as one frame, masked in large pieces: fewer writes.
        ws_.auto_fragment(false);
        ws_.write_buffer_bytes(65'536);
        // Only the headers the handshake needs: no product banner.
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
        co_await ws_.async_handshake(endpoint.host_header, endpoint.target, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(ec.message());
        co_return Status{};
    }

    asio::awaitable<ReadOutcome> read(MessageBuffer& buffer) override {
        buffer.clear();
        MessageSink sink(buffer);
        error_code ec;
        co_await ws_.async_read(sink, asio::redirect_error(asio::use_awaitable, ec));
        if (ec && dropped_) co_return ReadOutcome{ReadKind::dropped, {}};
        if (ec == websocket::error::closed || ec == asio::error::eof) co_return ReadOutcome{ReadKind::closed, {}};
        if (ec) co_return ReadOutcome{ReadKind::failed, ec.message()};
        co_return ReadOutcome{ws_.got_text() ? ReadKind::text : ReadKind::binary, {}};
    }

    asio::awaitable<Status> write(const OutgoingFrame& frame, std::chrono::milliseconds limit) override {
        // A deadline that fell due just as the write finished may already be
        // queued and past cancelling: it drops the connection only while its
        // own write is still under way.
        const auto write = ++writes_;
        writing_ = true;
        write_deadline_.expires_after(limit);
        write_deadline_.async_wait([self = this->shared_from_this(), write](error_code ec) {
            if (!ec && self->writing_ && self->writes_ == write) self->drop();
        });
        ws_.binary(frame.binary);
        const auto bytes = frame.binary ? asio::buffer(frame.bytes.data(), frame.bytes.size()) : asio::buffer(frame.text);
        error_code ec;
        co_await ws_.async_write(bytes, asio::redirect_error(asio::use_awaitable, ec));
        writing_ = false;
        write_deadline_.cancel();
        if (ec) co_return fail(ec.message());
        co_return Status{};
    }

    asio::awaitable<void> close() override {
        error_code ec;
        co_await ws_.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
        drop();
    }

    void abort_after(std::chrono::milliseconds limit) override {
        abort_deadline_.expires_after(limit);
        abort_deadline_.async_wait([self = this->shared_from_this()](error_code ec) {
            if (!ec) self->drop();
        });
    }

    void abort() override { drop(); }

    bool read_ready() const override {
        if constexpr (tls) {
            return ws_.next_layer().next_layer().buffered() > 0;
        } else {
            return ws_.next_layer().buffered() > 0;
        }
    }

private:
    Ws make_ws() {
        if constexpr (tls) {
            return Ws(executor_, tls_context_);
        } else {
            return Ws(executor_);
        }
    }

    void drop() {
        dropped_ = true;
        resolver_.cancel();
        write_deadline_.cancel();
        abort_deadline_.cancel();
        error_code ignored;
        beast::get_lowest_layer(ws_).close(ignored);
    }

    asio::any_io_executor executor_;
    asio::ssl::context tls_context_;
    tcp::resolver resolver_;
    Ws ws_;
    asio::steady_timer write_deadline_;
    asio::steady_timer abort_deadline_;
    bool dropped_ = false;
    std::uint64_t writes_ = 0;  // the write the deadline belongs to
    bool writing_ = false;
};

}  // namespace

std::shared_ptr<RelaySocket> make_relay_socket(const asio::any_io_executor& executor, bool tls) {
    if (tls) return std::make_shared<Socket<TlsWs>>(executor);
    return std::make_shared<Socket<PlainWs>>(executor);
}

}  // namespace lumenrift::tunnel

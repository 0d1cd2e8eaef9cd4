#include "net/server_ws_connection.hpp"

#include "encoding/websocket_frame.hpp"
#include "net/as_result.hpp"
#include "net/byte_channel.hpp"
#include "net/frame_input.hpp"
#include "net/frame_reader.hpp"
#include "net/frame_writer.hpp"
#include "net/relay_pace.hpp"
#include "platform/socket_tuning.hpp"
#include "runtime/send_now.hpp"
#include "runtime/wakeup.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/system/errc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

namespace lumenrift::devstack {

namespace {

namespace asio = boost::asio;
namespace ws = encoding::websocket;
using boost::system::error_code;
using Opcode = ws::Opcode;
using Kind = net::FrameStep::Kind;

constexpr std::size_t server_read_size = 131'072;
constexpr auto close_limit = std::chrono::seconds(2);
// Messages handed to the system in one write at most.
constexpr std::size_t server_batch_max = 16;

// Status 1000, a normal close.
std::string normal_close() { return std::string("\x03\xE8", 2); }

error_code fault_code(net::FrameFault fault) {
    switch (fault) {
        case net::FrameFault::too_big:
            return boost::beast::websocket::error::message_too_big;
        case net::FrameFault::not_utf8:
            return boost::beast::websocket::error::bad_frame_payload;
        case net::FrameFault::header:
        case net::FrameFault::nested_message:
        case net::FrameFault::stray_continuation:
            break;
    }
    return make_error_code(boost::system::errc::protocol_error);
}

platform::NativeSocket native(asio::ip::tcp::socket& socket) {
    return static_cast<platform::NativeSocket>(socket.native_handle());
}

class ServerWsConnection final : public WsConnection, public std::enable_shared_from_this<ServerWsConnection> {
public:
    ServerWsConnection(asio::ip::tcp::socket socket, ssl_st* session, std::string_view received, std::string remote,
                       std::size_t message_max, std::string_view early)
        : channel_(std::move(socket), session, received),
          remote_(std::move(remote)),
          input_(server_read_size, early),
          reader_(net::Role::server, message_max),
          write_free_(channel_.socket().get_executor()),
          read_done_(channel_.socket().get_executor()),
          close_timer_(channel_.socket().get_executor()) {
        // Writes first hand the system what it takes at once, never waiting.
        (void)channel_.prepare();
    }

    asio::awaitable<error_code> read(boost::beast::flat_buffer& buffer, bool& binary) override {
        reading_ = true;
        const auto ec = co_await read_message(buffer, binary);
        reading_ = false;
        read_done_.notify();
        co_return ec;
    }

    asio::awaitable<error_code> write(asio::const_buffer message, bool binary) override {
        const WsMessage one{message, binary};
        co_return co_await write_frames(std::span<const WsMessage>(&one, 1), Opcode::text);
    }

    asio::awaitable<error_code> write(std::span<const WsMessage> messages) override {
        co_return co_await write_frames(messages, Opcode::text);
    }

    asio::awaitable<void> close() override {
        if (input_.ended()) co_return;
        limit_closing();
        if (!close_sent_) {
            if (co_await send_close(normal_close())) {
                abort();
                co_return;
            }
        }
        // The client answers with its close frame, which a pending read sees.
        while (reading_) co_await read_done_.wait();
        boost::beast::flat_buffer ignored;
        bool binary = false;
        while (!close_received_ && !input_.ended()) {
            if (co_await read_message(ignored, binary)) break;
            ignored.clear();
        }
        if (!input_.ended()) co_await end_stream();
        close_timer_.cancel();
    }

    void abort() override {
        input_.end();
        error_code ignored;
        channel_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        channel_.close();
    }

    void pace_unsent() override {
        paced_ = true;
        platform::limit_unsent(native(channel_.socket()), pace_.unsent_limit());
    }
    // On a fast path the pace's limit is at its largest, and what is
    // committed leaves at once.
    bool backed_up() const override { return backed_up_ && pace_.unsent_limit() < net::RelayPace::largest_unsent; }

    asio::any_io_executor executor() override { return channel_.socket().get_executor(); }
    std::string remote() const override { return remote_; }

private:
    asio::awaitable<error_code> read_message(boost::beast::flat_buffer& buffer, bool& binary) {
        if (input_.ended()) co_return boost::beast::websocket::error::closed;
        for (;;) {
            const auto step = reader_.next(input_.bytes());
            std::optional<error_code> ended;
            switch (step.kind) {
                case Kind::more:
                    if (const auto ec = co_await input_.fill(channel_)) ended = ec;
                    break;
                case Kind::fault:
                    ended = fault_code(step.fault);
                    break;
                case Kind::control:
                    input_.take(step.consumed);
                    ended = co_await on_control(step);
                    break;
                case Kind::data:
                    input_.take(step.consumed);
                    if (step.opcode != Opcode::continuation) binary = step.opcode == Opcode::binary;
                    ended = co_await on_data(step, buffer);
                    break;
            }
            if (ended) co_return *ended;
        }
    }

    // A close ends the reading; a ping is answered at once, unless this side
    // sent its close, which nothing follows.
    asio::awaitable<std::optional<error_code>> on_control(const net::FrameStep& step) {
        if (step.opcode == Opcode::close) co_return co_await closed_by_client(step.payload);
        if (step.opcode != Opcode::ping || close_sent_) co_return std::nullopt;
        const std::string payload(reinterpret_cast<const char*>(step.payload.data()), step.payload.size());
        if (const auto ec = co_await write_frame(Opcode::pong, asio::buffer(payload))) co_return ec;
        co_return std::nullopt;
    }

    // A data frame, whose header is taken, appended to `buffer`: the end of
    // the reading once the message is whole (none) or broken.
    asio::awaitable<std::optional<error_code>> on_data(const net::FrameStep& step, boost::beast::flat_buffer& buffer) {
        const auto length = static_cast<std::size_t>(step.length);
        auto* const into = static_cast<std::uint8_t*>(buffer.prepare(length).data());
        if (const auto ec = co_await input_.read_payload(channel_, reinterpret_cast<char*>(into), length)) co_return ec;
        reader_.unmask({into, length});
        buffer.commit(length);
        const std::span<const std::uint8_t> message(static_cast<const std::uint8_t*>(buffer.data().data()), buffer.size());
        switch (reader_.frame_done(message)) {
            case net::MessageEnd::partial:
                co_return std::nullopt;
            case net::MessageEnd::fault:
                co_return fault_code(net::FrameFault::not_utf8);
            case net::MessageEnd::text:
            case net::MessageEnd::binary:
                break;
        }
        co_return error_code{};
    }

    // Answered with the same code, then the server ends the stream; a client
    // that keeps its end open is cut off.
    asio::awaitable<error_code> closed_by_client(std::span<const std::uint8_t> payload) {
        close_received_ = true;
        limit_closing();
        const std::string code(reinterpret_cast<const char*>(payload.data()), std::min<std::size_t>(payload.size(), 2));
        if (!close_sent_) co_await send_close(code);
        if (!input_.ended()) co_await end_stream();
        close_timer_.cancel();
        co_return boost::beast::websocket::error::closed;
    }

    // The close handshake and the end of the stream take this long at most.
    void limit_closing() {
        if (closing_limited_) return;
        closing_limited_ = true;
        close_timer_.expires_after(close_limit);
        close_timer_.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec) self->abort();
        });
    }

    asio::awaitable<error_code> send_close(std::string payload) {
        close_sent_ = true;
        co_return co_await write_frame(Opcode::close, asio::buffer(payload));
    }

    asio::awaitable<error_code> write_frame(Opcode opcode, asio::const_buffer payload) {
        const WsMessage one{payload, false};
        co_return co_await write_frames(std::span<const WsMessage>(&one, 1), opcode);
    }

    // Writes go out one at a time: a pong or a close answer waits for the
    // messages being written. `control`: the opcode of every frame, when it
    // is not text (each message then says text or binary).
    asio::awaitable<error_code> write_frames(std::span<const WsMessage> messages, Opcode control) {
        while (writing_) co_await write_free_.wait();
        if (input_.ended()) co_return asio::error::operation_aborted;
        writing_ = true;
        error_code ec;
        std::size_t written = 0;
        while (!messages.empty() && !ec) {
            const auto count = std::min(messages.size(), server_batch_max);
            std::size_t total = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const auto opcode = control != Opcode::text ? control : messages[i].binary ? Opcode::binary : Opcode::text;
                heads_[i] = writer_.head(opcode, messages[i].bytes.size());
                total += heads_[i].size + messages[i].bytes.size();
            }
            written += total;
            if (auto* tls = channel_.tls()) {
                // Each piece encrypted apart would become records of its own.
                staged_.resize(total);
                std::size_t at = 0;
                for (std::size_t i = 0; i < count; ++i) {
                    std::memcpy(staged_.data() + at, heads_[i].bytes.data(), heads_[i].size);
                    at += heads_[i].size;
                    if (messages[i].bytes.size() > 0)
                        std::memcpy(staged_.data() + at, messages[i].bytes.data(), messages[i].bytes.size());
                    at += messages[i].bytes.size();
                }
                ec = tls->seal(staged_);
                backed_up_ = !ec && !tls->flush_now(ec) && !ec;
                if (backed_up_) ec = co_await tls->flush();
            } else {
                std::array<asio::const_buffer, 2 * server_batch_max> pieces;
                for (std::size_t i = 0; i < count; ++i) {
                    pieces[2 * i] = asio::buffer(heads_[i].bytes.data(), heads_[i].size);
                    pieces[2 * i + 1] = messages[i].bytes;
                }
                std::array<asio::const_buffer, 2 * server_batch_max> rest;
                const auto left = runtime::send_now(channel_.socket(), std::span(pieces.data(), 2 * count), rest, ec);
                backed_up_ = !ec && left > 0;
                if (backed_up_) {
                    auto [write_ec, n] = co_await asio::async_write(
                        channel_.socket(), std::span<const asio::const_buffer>(rest.data(), left), as_result);
                    (void)n;
                    ec = write_ec;
                }
            }
            messages = messages.subspan(count);
        }
        writing_ = false;
        write_free_.notify();
        if (paced_ && !ec && pace_.wrote(written, backed_up_, std::chrono::steady_clock::now()))
            platform::limit_unsent(native(channel_.socket()), pace_.unsent_limit());
        co_return ec;
    }

    // The server ends the stream first; it waits for the client's end so as
    // not to close with bytes unread, which would reset the connection.
    asio::awaitable<void> end_stream() {
        co_await channel_.end_stream(input_.ended());
        abort();
    }

    net::ByteChannel channel_;
    std::string remote_;
    net::FrameInput input_;
    net::FrameReader reader_;
    net::FrameWriter writer_{net::Role::server};
    bool reading_ = false;
    bool writing_ = false;
    bool close_sent_ = false;
    bool close_received_ = false;
    bool closing_limited_ = false;
    bool backed_up_ = false;  // the last write found the system's buffer full
    bool paced_ = false;
    net::RelayPace pace_;
    runtime::Wakeup write_free_;
    runtime::Wakeup read_done_;
    asio::steady_timer close_timer_;
    std::array<net::FrameHead, server_batch_max> heads_{};
    std::string staged_;
};

}  // namespace

std::shared_ptr<WsConnection> make_server_ws_connection(asio::ip::tcp::socket socket, ssl_st* session,
                                                        std::string_view received, std::string remote,
                                                        std::size_t message_max, std::string_view early) {
    return std::make_shared<ServerWsConnection>(std::move(socket), session, received, std::move(remote), message_max,
                                                early);
}

}  // namespace lumenrift::devstack

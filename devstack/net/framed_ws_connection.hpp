#pragma once
// An accepted WebSocket whose frames are read and written here, over the
// socket the HTTP server handed over and, for TLS, the session it began: the
// whole read buffer is parsed at once, many frames per system call, and each
// batch of messages goes out as one gathered write (over TLS, staged in one
// piece and encrypted whole). Only http_server.cpp, and the fuzz target of
// its reading, include this.

#include "encoding/utf8.hpp"
#include "net/as_result.hpp"
#include "platform/socket_tuning.hpp"
#include "tunnel/relay_pace.hpp"
#include "net/ws_connection.hpp"
#include "runtime/send_now.hpp"
#include "runtime/until_empty.hpp"
#include "runtime/wakeup.hpp"
#include "encoding/websocket_frame.hpp"
#include "tunnel/tls_channel.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/system/errc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumenrift::devstack {

class FramedWsConnection final : public WsConnection, public std::enable_shared_from_this<FramedWsConnection> {
public:
    // `early`: bytes read with the upgrade request, the first of the stream.
    // Over TLS, `session` is the session begun on `socket` (one reference of
    // it is the connection's now), and `received` the encrypted bytes read
    // and not yet decrypted.
    FramedWsConnection(boost::asio::ip::tcp::socket socket, ssl_st* session, std::string_view received,
                       std::string remote, std::size_t message_max, std::string_view early)
        : socket_(std::move(socket)),
          tls_(session ? std::make_unique<tunnel::TlsChannel>(socket_, session, received) : nullptr),
          remote_(std::move(remote)),
          message_max_(message_max),
          write_free_(socket_.get_executor()),
          read_done_(socket_.get_executor()),
          close_timer_(socket_.get_executor()) {
        runtime::watch_unread(socket_);
        // Writes first hand the system what it takes at once, never waiting.
        boost::system::error_code ignored;
        socket_.non_blocking(true, ignored);
        in_.resize(std::max(read_size, early.size()));
        if (!early.empty()) std::memcpy(in_.data(), early.data(), early.size());
        in_size_ = early.size();
    }

    boost::asio::awaitable<boost::system::error_code> read(boost::beast::flat_buffer& buffer, bool& binary) override {
        reading_ = true;
        const auto ec = co_await read_message(buffer, binary);
        reading_ = false;
        read_done_.notify();
        co_return ec;
    }

    boost::asio::awaitable<boost::system::error_code> write(boost::asio::const_buffer message, bool binary) override {
        const WsMessage one{message, binary};
        co_return co_await write_frames(std::span<const WsMessage>(&one, 1), Opcode::text);
    }

    boost::asio::awaitable<boost::system::error_code> write(std::span<const WsMessage> messages) override {
        co_return co_await write_frames(messages, Opcode::text);
    }

    boost::asio::awaitable<void> close() override {
        if (ended_) co_return;
        limit_closing();
        if (!close_sent_) {
            const auto failed = co_await send_close(normal_close());
            if (failed) {
                abort();
                co_return;
            }
        }
        // The client answers with its close frame, which a pending read sees.
        while (reading_) co_await read_done_.wait();
        boost::beast::flat_buffer ignored;
        bool binary = false;
        while (!close_received_ && !ended_) {
            const auto ec = co_await read_message(ignored, binary);
            if (ec) break;
            ignored.clear();
        }
        if (!ended_) co_await end_stream();
        close_timer_.cancel();
    }

    void abort() override {
        ended_ = true;
        boost::system::error_code ignored;
        socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
    }

    void pace_unsent() override {
        paced_ = true;
        platform::limit_unsent(socket_.native_handle(), pace_.unsent_limit());
    }
    // On a fast path the pace's limit is at its largest, and what is
    // committed leaves at once.
    bool backed_up() const override {
        return backed_up_ && pace_.unsent_limit() < tunnel::RelayPace::largest_unsent;
    }

    boost::asio::any_io_executor executor() override { return socket_.get_executor(); }
    std::string remote() const override { return remote_; }

private:
    using Opcode = encoding::websocket::Opcode;
    using error_code = boost::system::error_code;

    static constexpr std::size_t read_size = 131'072;
    static constexpr std::size_t direct_read_min = 65'536;
    static constexpr auto close_limit = std::chrono::seconds(2);
    // Messages handed to the system in one write at most.
    static constexpr std::size_t batch_max = 16;

    boost::asio::ip::tcp::socket& socket() { return socket_; }

    // Some bytes from the system, or from TLS, into `into`.
    boost::asio::awaitable<error_code> read_some(std::span<char> into, std::size_t& count) {
        if (tls_) co_return co_await tls_->read_some(into, count);
        auto [ec, n] =
            co_await socket_.async_read_some(runtime::until_empty(boost::asio::buffer(into.data(), into.size())), as_result);
        count = n;
        co_return ec;
    }

    // Status 1000, a normal close.
    static std::string normal_close() { return std::string("\x03\xE8", 2); }

    static error_code protocol_error() { return make_error_code(boost::system::errc::protocol_error); }

    std::span<const std::uint8_t> buffered() const {
        return {reinterpret_cast<const std::uint8_t*>(in_.data()) + taken_, in_size_ - taken_};
    }

    boost::asio::awaitable<error_code> fill() {
        if (taken_ > 0) {
            std::memmove(in_.data(), in_.data() + taken_, in_size_ - taken_);
            in_size_ -= taken_;
            taken_ = 0;
        }
        std::size_t n = 0;
        const auto ec = co_await read_some(std::span(in_.data() + in_size_, in_.size() - in_size_), n);
        in_size_ += n;
        if (ec) ended_ = true;
        co_return ec;
    }

    boost::asio::awaitable<error_code> read_message(boost::beast::flat_buffer& buffer, bool& binary) {
        namespace ws = encoding::websocket;
        if (ended_) co_return boost::beast::websocket::error::closed;
        bool started = false;
        std::size_t size = 0;
        for (;;) {
            const auto parsed = ws::parse_client_header(buffered());
            if (parsed.status == ws::HeaderStatus::bad) co_return protocol_error();
            const auto& header = parsed.header;
            const bool control = ws::is_control(header.opcode);
            if (parsed.status == ws::HeaderStatus::incomplete || (control && buffered().size() < header.size + header.length)) {
                if (const auto ec = co_await fill()) co_return ec;
                continue;
            }
            if (control) {
                std::string payload(in_.data() + taken_ + header.size, header.length);
                taken_ += header.size + header.length;
                ws::apply_mask({reinterpret_cast<std::uint8_t*>(payload.data()), payload.size()}, header.mask);
                if (header.opcode == Opcode::close) {
                    close_received_ = true;
                    // Answered with the same code, then the server ends the
                    // stream; a client that keeps its end open is cut off.
                    limit_closing();
                    if (!close_sent_) co_await send_close(payload.substr(0, 2));
                    if (!ended_) co_await end_stream();
                    close_timer_.cancel();
                    co_return boost::beast::websocket::error::closed;
                }
                // Nothing follows this side's close frame.
                if (header.opcode == Opcode::ping && !close_sent_) {
                    if (const auto ec = co_await write_frame(Opcode::pong, boost::asio::buffer(payload))) co_return ec;
                }
                continue;
            }
            if ((header.opcode == Opcode::continuation) != started) co_return protocol_error();
            if (header.length > message_max_ - size) co_return boost::beast::websocket::error::message_too_big;
            if (!started) binary = header.opcode == Opcode::binary;
            started = true;
            taken_ += header.size;
            const auto length = static_cast<std::size_t>(header.length);
            auto* const into = static_cast<std::uint8_t*>(buffer.prepare(length).data());
            if (const auto ec = co_await read_payload(into, length)) co_return ec;
            ws::apply_mask({into, length}, header.mask);
            buffer.commit(length);
            size += length;
            if (!header.fin) continue;
            if (!binary && !encoding::is_valid_utf8({static_cast<const char*>(buffer.data().data()), buffer.size()}))
                co_return boost::beast::websocket::error::bad_frame_payload;
            co_return error_code{};
        }
    }

    boost::asio::awaitable<error_code> read_payload(std::uint8_t* into, std::size_t length) {
        for (std::size_t at = 0;;) {
            const auto take = std::min(length - at, buffered().size());
            // An empty payload may come with no room at all to copy into.
            if (take > 0) std::memcpy(into + at, in_.data() + taken_, take);
            taken_ += take;
            at += take;
            if (at == length) co_return error_code{};
            if (length - at >= direct_read_min) {
                while (at < length) {
                    std::size_t n = 0;
                    const auto ec = co_await read_some(std::span(reinterpret_cast<char*>(into) + at, length - at), n);
                    at += n;
                    if (ec) {
                        ended_ = true;
                        co_return ec;
                    }
                }
                co_return error_code{};
            }
            if (const auto ec = co_await fill()) co_return ec;
        }
    }

    // The close handshake and the end of the stream take this long at most.
    void limit_closing() {
        if (closing_limited_) return;
        closing_limited_ = true;
        close_timer_.expires_after(close_limit);
        close_timer_.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
            if (!ec) self->abort();
        });
    }

    boost::asio::awaitable<error_code> send_close(std::string payload) {
        close_sent_ = true;
        co_return co_await write_frame(Opcode::close, boost::asio::buffer(payload));
    }

    boost::asio::awaitable<error_code> write_frame(Opcode opcode, boost::asio::const_buffer payload) {
        const WsMessage one{payload, false};
        co_return co_await write_frames(std::span<const WsMessage>(&one, 1), opcode);
    }

    // Writes go out one at a time: a pong or a close answer waits for the
    // messages being written. `control`: the opcode of every frame, when it
    // is not text (each message then says text or binary).
    boost::asio::awaitable<error_code> write_frames(std::span<const WsMessage> messages, Opcode control) {
        while (writing_) co_await write_free_.wait();
        if (ended_) co_return boost::asio::error::operation_aborted;
        writing_ = true;
        error_code ec;
        std::size_t written = 0;
        while (!messages.empty() && !ec) {
            const auto count = std::min(messages.size(), batch_max);
            std::size_t total = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const auto opcode = control != Opcode::text ? control : messages[i].binary ? Opcode::binary : Opcode::text;
                header_sizes_[i] = encoding::websocket::write_server_header(headers_[i], opcode, messages[i].bytes.size());
                total += header_sizes_[i] + messages[i].bytes.size();
            }
            written += total;
            if (tls_) {
                // Each piece encrypted apart would become records of its own.
                staged_.resize(total);
                std::size_t at = 0;
                for (std::size_t i = 0; i < count; ++i) {
                    std::memcpy(staged_.data() + at, headers_[i].data(), header_sizes_[i]);
                    at += header_sizes_[i];
                    std::memcpy(staged_.data() + at, messages[i].bytes.data(), messages[i].bytes.size());
                    at += messages[i].bytes.size();
                }
                ec = tls_->seal(staged_);
                backed_up_ = !ec && !tls_->flush_now(ec) && !ec;
                if (backed_up_) ec = co_await tls_->flush();
            } else {
                std::array<boost::asio::const_buffer, 2 * batch_max> pieces;
                for (std::size_t i = 0; i < count; ++i) {
                    pieces[2 * i] = boost::asio::buffer(headers_[i].data(), header_sizes_[i]);
                    pieces[2 * i + 1] = messages[i].bytes;
                }
                std::array<boost::asio::const_buffer, 2 * batch_max> rest;
                const auto left = runtime::send_now(socket_, std::span(pieces.data(), 2 * count), rest, ec);
                backed_up_ = !ec && left > 0;
                if (backed_up_) {
                    auto [write_ec, n] = co_await boost::asio::async_write(
                        socket_, std::span<const boost::asio::const_buffer>(rest.data(), left), as_result);
                    (void)n;
                    ec = write_ec;
                }
            }
            messages = messages.subspan(count);
        }
        writing_ = false;
        write_free_.notify();
        if (paced_ && !ec && pace_.wrote(written, backed_up_, std::chrono::steady_clock::now()))
            platform::limit_unsent(socket_.native_handle(), pace_.unsent_limit());
        co_return ec;
    }

    // The server ends the stream first; it waits for the client's end so as
    // not to close with bytes unread, which would reset the connection.
    boost::asio::awaitable<void> end_stream() {
        if (tls_) {
            co_await tls_->shutdown();
        } else {
            error_code ec;
            socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
            while (!ec && !ended_) {
                in_size_ = 0;
                taken_ = 0;
                ec = co_await fill();
            }
        }
        abort();
    }

    boost::asio::ip::tcp::socket socket_;
    std::unique_ptr<tunnel::TlsChannel> tls_;  // TLS only
    std::string remote_;
    std::size_t message_max_;
    // Bytes read: the first `in_size_` hold data, of which `taken_` are used.
    std::vector<char> in_;
    std::size_t in_size_ = 0;
    std::size_t taken_ = 0;
    bool ended_ = false;
    bool reading_ = false;
    bool writing_ = false;
    bool close_sent_ = false;
    bool close_received_ = false;
    bool closing_limited_ = false;
    bool backed_up_ = false;  // the last write found the system's buffer full
    bool paced_ = false;
    tunnel::RelayPace pace_;
    runtime::Wakeup write_free_;
    runtime::Wakeup read_done_;
    boost::asio::steady_timer close_timer_;
    std::array<std::array<std::uint8_t, encoding::websocket::header_max>, batch_max> headers_{};
    std::array<std::size_t, batch_max> header_sizes_{};
    std::string staged_;
};

}  // namespace lumenrift::devstack

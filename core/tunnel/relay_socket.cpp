#include "tunnel/relay_socket.hpp"

#include "encoding/utf8.hpp"
#include "platform/platform.hpp"
#include "platform/socket_tuning.hpp"
#include "runtime/send_now.hpp"
#include "runtime/until_empty.hpp"
#include "runtime/wakeup.hpp"
#include "settings/settings.hpp"
#include "tunnel/relay_pace.hpp"
#include "tunnel/relay_url.hpp"
#include "tunnel/tls_channel.hpp"
#include "tunnel/tunnel_timings.hpp"
#include "encoding/websocket_frame.hpp"
#include "encoding/websocket_handshake.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

namespace lumenrift::tunnel {

namespace {

namespace asio = boost::asio;
namespace ws = encoding::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr const char* aborted = "Operation aborted.";

// Bytes taken from the system in one read at most: many frames per call.
constexpr std::size_t read_size = 524'288;
// The rest of a payload at least this long is read straight into the
// message instead of through the read buffer.
constexpr std::size_t direct_read_min = 65'536;
// Over TLS, frames are copied into one piece of about this size, which is
// encrypted as a whole; the records of a whole write go out in one piece
// unless they come to more than `sealed_write_max`.
constexpr std::size_t staged_write_size = 65'536;
constexpr std::size_t sealed_write_max = 262'144;
// A WebSocket header of ours, about: what a frame costs besides its payload.
constexpr std::size_t frame_header_size = 8;

// System roots, plus the extra PEM roots a development build may name.
std::shared_ptr<ssl_ctx_st> make_tls_context() {
    const auto& extra = settings::current().ca_file;
    return make_tls_client_context(extra ? extra->string() : std::string());
}

std::span<std::uint8_t> bytes_of(std::string& text) {
    return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

// One frame to write: its opcode and its payload, masked in place.
struct Piece {
    ws::Opcode opcode = ws::Opcode::text;
    std::span<std::uint8_t> payload;
};

Piece piece_of(OutgoingFrame& frame) {
    switch (frame.kind) {
        case FrameKind::binary:
            return {ws::Opcode::binary,
                    {reinterpret_cast<std::uint8_t*>(frame.bytes.data()), frame.bytes.size()}};
        case FrameKind::pong:
            return {ws::Opcode::pong, bytes_of(frame.text)};
        case FrameKind::text:
            break;
    }
    return {ws::Opcode::text, bytes_of(frame.text)};
}

template <bool Tls>
class Socket final : public RelaySocket, public std::enable_shared_from_this<Socket<Tls>> {
public:
    explicit Socket(const asio::any_io_executor& executor)
        : executor_(executor),
          resolver_(executor_),
          socket_(executor_),
          tls_(make_channel()),
          write_deadline_(executor_),
          abort_deadline_(executor_),
          read_done_(executor_) {
        if constexpr (Tls) tls_->on_write_progress([this] { last_progress_ = std::chrono::steady_clock::now(); });
    }

    asio::awaitable<Status> open(const RelayEndpoint& endpoint) override {
        error_code ec;
        const auto found = co_await resolver_.async_resolve(endpoint.address.empty() ? endpoint.host : endpoint.address,
                                                            endpoint.port, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(ec.message());
        // An abort that came between two steps found nothing to cancel.
        if (dropped_) co_return fail(aborted);
        co_await asio::async_connect(socket_, found, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(ec.message());
        if (dropped_) co_return fail(aborted);
        socket_.set_option(tcp::no_delay(true), ec);
        runtime::watch_unread(socket_);
        // Writes go out at once as far as the system takes them; only the
        // rest waits (see send_all).
        socket_.non_blocking(true, ec);
        if (ec) co_return fail(ec.message());
        // Every player's bytes back to the relay share this one socket: the
        // system keeps little of them unsent, so that the order in which
        // players take turns is the order on the wire.
        platform::limit_unsent(socket_.native_handle(), pace_.unsent_limit());
        if constexpr (Tls) {
            ec = co_await tls_->handshake(endpoint.host);
            if (ec) co_return fail(ec.message());
            if (dropped_) co_return fail(aborted);
        }

        std::array<std::uint8_t, 16> nonce{};
        platform::random_bytes(nonce);
        const auto handshake = ws::client_handshake(endpoint.host_header, endpoint.target, nonce);
        ec = co_await write_all(handshake.request);
        if (ec) co_return fail(ec.message());
        in_.reserve(read_size);
        std::size_t head = 0;
        while ((head = ws::response_head_size(buffered_text())) == 0) {
            if (in_.size() >= ws::response_head_max) co_return fail("The relay's answer to the WebSocket handshake is too long.");
            if (const auto read_error = co_await fill()) co_return fail(dropped_ ? aborted : read_error.message());
        }
        if (auto problem = ws::check_handshake_answer(buffered_text().substr(0, head), handshake.expected_accept))
            co_return fail(*problem);
        // What follows the answer is the relay's first frames.
        taken_ += head;
        co_return Status{};
    }

    asio::awaitable<ReadOutcome> read(MessageBuffer& buffer) override {
        buffer.clear();
        if (owed_pong_) {
            append(buffer, *owed_pong_);
            owed_pong_.reset();
            co_return ReadOutcome{ReadKind::ping, {}};
        }
        reading_ = true;
        auto outcome = co_await read_message(buffer);
        reading_ = false;
        read_done_.notify();
        co_return outcome;
    }

    asio::awaitable<Result<std::size_t>> write(std::span<OutgoingFrame* const> frames,
                                               std::chrono::milliseconds limit) override {
        ++writes_;
        writing_ = true;
        write_limit_ = limit;
        deadline_armed_ = false;
        std::array<Piece, write_batch_max> pieces{};
        const auto count = std::min(frames.size(), write_batch_max);
        for (std::size_t i = 0; i < count; ++i) pieces[i] = piece_of(*frames[i]);
        std::size_t written = 0;
        const auto ec = co_await write_pieces(std::span<const Piece>(pieces.data(), count), written);
        writing_ = false;
        if (deadline_armed_) write_deadline_.cancel();
        if (ec) co_return fail(dropped_ ? aborted : ec.message());
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < written; ++i) bytes += pieces[i].payload.size() + frame_header_size;
        if (pace_.wrote(bytes, deadline_armed_, std::chrono::steady_clock::now()))
            platform::limit_unsent(socket_.native_handle(), pace_.unsent_limit());
        co_return written;
    }

    asio::awaitable<void> close() override {
        if (dropped_) co_return;
        // A close from the relay is answered with its own code.
        auto payload = close_received_ ? received_close_code_ : ws::close_payload(1000);
        const Piece piece{ws::Opcode::close, bytes_of(payload)};
        std::size_t written = 0;
        if (co_await write_pieces(std::span<const Piece>(&piece, 1), written)) {
            drop();
            co_return;
        }
        // The relay answers with its close frame, which a pending read may see.
        while (reading_) co_await read_done_.wait();
        MessageBuffer ignored;
        while (!close_received_ && !ended_) {
            const auto outcome = co_await read_message(ignored);
            if (outcome.kind != ReadKind::text && outcome.kind != ReadKind::binary && outcome.kind != ReadKind::ping)
                break;
            ignored.clear();
        }
        // Then the relay ends the stream, and only then is the socket closed:
        // closing with bytes unread would reset the connection.
        error_code ec;
        if constexpr (Tls) {
            co_await tls_->shutdown();
        } else {
            socket_.shutdown(tcp::socket::shutdown_send, ec);
            while (!ec && !ended_) {
                in_.clear();
                taken_ = 0;
                ec = co_await fill();
            }
        }
        drop();
    }

    void abort_after(std::chrono::milliseconds limit) override {
        abort_deadline_.expires_after(limit);
        abort_deadline_.async_wait([self = this->shared_from_this()](error_code ec) {
            if (!ec) self->drop();
        });
    }

    void abort() override { drop(); }

    std::size_t frame_size() const override { return pace_.frame_size(); }

    bool read_ready() const override {
        const auto bytes = buffered();
        const auto parsed = ws::parse_server_header(bytes);
        return parsed.status != ws::HeaderStatus::incomplete &&
               (parsed.status == ws::HeaderStatus::bad || bytes.size() - parsed.header.size >= parsed.header.length);
    }

private:
    std::unique_ptr<TlsChannel> make_channel() {
        if constexpr (Tls) return std::make_unique<TlsChannel>(socket_, make_tls_context());
        return nullptr;
    }

    // Some bytes from the system, or from TLS, into `into`.
    asio::awaitable<error_code> read_some(std::span<char> into, std::size_t& count) {
        if constexpr (Tls) co_return co_await tls_->read_some(into, count);
        error_code ec;
        count = co_await socket_.async_read_some(runtime::until_empty(asio::buffer(into.data(), into.size())),
                                                 asio::redirect_error(asio::use_awaitable, ec));
        co_return ec;
    }

    asio::awaitable<error_code> write_all(std::string_view bytes) {
        if constexpr (Tls) {
            if (const auto ec = tls_->seal(bytes)) co_return ec;
            co_return co_await tls_->flush();
        }
        error_code ec;
        co_await asio::async_write(socket_, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
        co_return ec;
    }

    std::span<const std::uint8_t> buffered() const {
        return {reinterpret_cast<const std::uint8_t*>(in_.data()) + taken_, in_.size() - taken_};
    }
    std::string_view buffered_text() const { return in_.view().substr(taken_); }

    static void append(MessageBuffer& buffer, std::string_view bytes) {
        if (bytes.empty()) return;
        buffer.reserve(buffer.size() + bytes.size());
        std::memcpy(buffer.data() + buffer.size(), bytes.data(), bytes.size());
        buffer.set_size(buffer.size() + bytes.size());
    }

    // Reads more from the system behind what is buffered. What is left of
    // the buffer is a partial header or control frame, a few bytes at most.
    asio::awaitable<error_code> fill() {
        if (taken_ > 0) {
            in_.consume(taken_);
            taken_ = 0;
        }
        std::size_t count = 0;
        const auto ec = co_await read_some(std::span(in_.data() + in_.size(), in_.capacity() - in_.size()), count);
        in_.set_size(in_.size() + count);
        if (ec) ended_ = true;
        co_return ec;
    }

    ReadOutcome ended_with(const error_code& ec) const {
        if (dropped_) return {ReadKind::dropped, {}};
        if (ec == asio::error::eof) return {ReadKind::closed, {}};
        return {ReadKind::failed, ec.message()};
    }

    ReadOutcome broken(const char* problem) {
        ended_ = true;
        return {ReadKind::failed, problem};
    }

    asio::awaitable<ReadOutcome> read_message(MessageBuffer& buffer) {
        if (ended_) co_return ReadOutcome{dropped_ ? ReadKind::dropped : ReadKind::closed, {}};
        bool started = false;  // a data frame of this message was read
        bool text = false;
        for (;;) {
            const auto parsed = ws::parse_server_header(buffered());
            if (parsed.status == ws::HeaderStatus::bad) co_return broken(parsed.error);
            const auto& header = parsed.header;
            const bool control = ws::is_control(header.opcode);
            // A control frame is taken whole; a data frame once its header is here.
            if (parsed.status == ws::HeaderStatus::incomplete ||
                (control && buffered().size() < header.size + header.length)) {
                if (const auto ec = co_await fill()) co_return ended_with(ec);
                continue;
            }
            if (control) {
                const auto payload = buffered_text().substr(header.size, header.length);
                taken_ += header.size + header.length;
                if (header.opcode == ws::Opcode::close) {
                    if (payload.size() == 1) co_return broken("The relay sent a malformed close frame.");
                    close_received_ = true;
                    received_close_code_ = std::string(payload.substr(0, 2));
                    co_return ReadOutcome{ReadKind::closed, {}};
                }
                if (header.opcode == ws::Opcode::ping) {
                    // Inside a message the pong waits until the message is read;
                    // only the latest ping is owed an answer.
                    if (!started) {
                        append(buffer, payload);
                        co_return ReadOutcome{ReadKind::ping, {}};
                    }
                    owed_pong_ = std::string(payload);
                }
                continue;
            }
            const bool continuation = header.opcode == ws::Opcode::continuation;
            if (continuation != started) {
                co_return broken(started ? "The relay started a message inside another."
                                         : "The relay continued a message it never started.");
            }
            if (header.length > max_relay_message - buffer.size()) co_return broken("The relay sent a message that is too big.");
            if (!started) text = header.opcode == ws::Opcode::text;
            started = true;
            taken_ += header.size;
            if (const auto ec = co_await read_payload(buffer, header.length)) co_return ended_with(ec);
            if (!header.fin) continue;
            if (text && !encoding::is_valid_utf8(buffer.view())) co_return broken("The relay sent a text message that is not UTF-8.");
            co_return ReadOutcome{text ? ReadKind::text : ReadKind::binary, {}};
        }
    }

    // Appends `length` payload bytes to `buffer`: first what is buffered,
    // then a long rest straight from the system, a short one through the
    // read buffer (which brings the next frames along).
    asio::awaitable<error_code> read_payload(MessageBuffer& buffer, std::uint64_t length) {
        buffer.reserve(buffer.size() + length);
        auto left = static_cast<std::size_t>(length);
        for (;;) {
            const auto take = std::min(left, buffered().size());
            // An empty payload may come with no room at all to copy into.
            if (take > 0) std::memcpy(buffer.data() + buffer.size(), in_.data() + taken_, take);
            buffer.set_size(buffer.size() + take);
            taken_ += take;
            left -= take;
            if (left == 0) co_return error_code{};
            if (left >= direct_read_min) {
                while (left > 0) {
                    std::size_t count = 0;
                    const auto ec = co_await read_some(std::span(buffer.data() + buffer.size(), left), count);
                    buffer.set_size(buffer.size() + count);
                    left -= count;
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

    std::array<std::uint8_t, 4> next_mask() {
        if (mask_at_ == masks_.size()) {
            platform::random_bytes(masks_);
            mask_at_ = 0;
        }
        std::array<std::uint8_t, 4> mask{};
        std::memcpy(mask.data(), masks_.data() + mask_at_, 4);
        mask_at_ += 4;
        return mask;
    }

    // Writes `pieces` in order until the system stops taking bytes at once:
    // then the frame under way is finished and the ones not begun are left
    // as they were, so that what goes next can be chosen again. While the
    // connection is backed up, frames go one at a time and the system is
    // never given more than the pace lets it keep unsent, so that whatever
    // is chosen next waits behind little. `written` says how many frames
    // went out.
    asio::awaitable<error_code> write_pieces(std::span<const Piece> pieces, std::size_t& written) {
        written = 0;
        // On a fast path the pace's limits are at their largest: a frame at a
        // time would only cost system calls there, not save anyone a wait.
        if (backed_up_ && pace_.unsent_limit() < RelayPace::largest_unsent) {
            bool waited = false;
            while (written < pieces.size()) {
                if (room() == 0) {
                    // The frames not begun wait for their turn again.
                    if (written > 0) co_return error_code{};
                    waited = true;
                    if (const auto ec = co_await wait_for_room()) co_return ec;
                    continue;
                }
                bool frame_waited = false;
                if (const auto ec = co_await write_paced(pieces[written], frame_waited)) co_return ec;
                ++written;
                // What came meanwhile may go before the rest.
                if (frame_waited) co_return error_code{};
            }
            backed_up_ = waited;
            co_return error_code{};
        }
        backed_up_ = true;
        if constexpr (Tls) {
            // Headers and payloads are copied together first, so that a
            // header does not become a record of its own.
            while (written < pieces.size()) {
                std::size_t next = written;
                staged_.clear();
                while (next < pieces.size() &&
                       (staged_.size() == 0 ||
                        staged_.size() + ws::header_max + pieces[next].payload.size() <= staged_write_size)) {
                    stage(pieces[next++]);
                }
                if (const auto ec = tls_->seal(std::span<const char>(staged_.data(), staged_.size()))) co_return ec;
                written = next;
                if (next < pieces.size() && tls_->sealed() < sealed_write_max) continue;
                error_code ec;
                if (tls_->flush_now(ec)) continue;
                if (ec) co_return ec;
                // What is sealed is committed; the rest waits for its turn.
                bool waited = false;
                co_return co_await flush_paced(waited);
            }
        } else {
            // Headers and payloads, masked in place, go out in one gathered write.
            const auto count = pieces.size();
            std::array<asio::const_buffer, 2 * write_batch_max> gathered;
            std::array<std::array<std::uint8_t, 4>, write_batch_max> masks{};
            for (std::size_t i = 0; i < count; ++i) {
                masks[i] = next_mask();
                const auto header_size =
                    ws::write_client_header(headers_[i], pieces[i].opcode, pieces[i].payload.size(), masks[i]);
                ws::apply_mask(pieces[i].payload, masks[i]);
                gathered[2 * i] = asio::buffer(headers_[i].data(), header_size);
                gathered[2 * i + 1] = asio::buffer(pieces[i].payload.data(), pieces[i].payload.size());
            }
            error_code ec;
            std::array<asio::const_buffer, 2 * write_batch_max> rest;
            const auto left =
                runtime::send_now(socket_, std::span<const asio::const_buffer>(gathered.data(), 2 * count), rest, ec);
            if (ec) co_return ec;
            if (left > 0) {
                // Frames of which nothing went out are unmasked and left; the
                // one under way is finished.
                std::size_t sent = 0;
                for (std::size_t i = 0; i < 2 * count; ++i) sent += gathered[i].size();
                for (std::size_t i = 0; i < left; ++i) sent -= rest[i].size();
                std::size_t begun = 0;
                std::size_t start = 0;
                for (; begun < count && start < sent; ++begun)
                    start += gathered[2 * begun].size() + gathered[2 * begun + 1].size();
                for (std::size_t i = begun; i < count; ++i) ws::apply_mask(pieces[i].payload, masks[i]);
                written = begun;
                // Nothing taken: once there is room, what goes first is
                // chosen again.
                if (begun == 0) co_return co_await wait_for_room();
                if (start == sent) co_return error_code{};
                const auto& header = gathered[2 * (begun - 1)];
                const auto& payload = gathered[2 * (begun - 1) + 1];
                const auto into = sent - (start - header.size() - payload.size());
                std::array<asio::const_buffer, 2> unfinished;
                std::size_t pieces_left = 0;
                if (into < header.size()) unfinished[pieces_left++] = header + into;
                unfinished[pieces_left++] = payload + (into < header.size() ? 0 : into - header.size());
                bool waited = false;
                co_return co_await send_paced(std::span<asio::const_buffer>(unfinished.data(), pieces_left), waited);
            }
            written = count;
        }
        backed_up_ = false;
        co_return error_code{};
    }

    // What the system may still be given while the connection is backed up:
    // the pace's limit less what waits unsent there already. Unknown on
    // systems that do not tell; their own limit holds then.
    std::size_t room() {
        const auto unsent = platform::unsent_bytes(socket_.native_handle());
        if (!unsent) return std::numeric_limits<std::size_t>::max();
        const auto limit = pace_.unsent_limit();
        if (*unsent < limit) return limit - *unsent;
        // Asking makes the system tell once it has room; should it see room
        // already, its own limit decides.
        return platform::has_room(socket_.native_handle()) ? limit : 0;
    }

    // Until the system reports room again, which it does once its unsent
    // bytes fell under half the limit set on the socket.
    asio::awaitable<error_code> wait_for_room() {
        arm_write_deadline();
        error_code ec;
        co_await socket_.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
        co_return ec;
    }

    // One whole frame, the system given at most its room at a time.
    asio::awaitable<error_code> write_paced(const Piece& piece, bool& waited) {
        if constexpr (Tls) {
            staged_.clear();
            stage(piece);
            if (const auto ec = tls_->seal(std::span<const char>(staged_.data(), staged_.size()))) co_return ec;
            co_return co_await flush_paced(waited);
        } else {
            const auto mask = next_mask();
            const auto header_size = ws::write_client_header(headers_[0], piece.opcode, piece.payload.size(), mask);
            ws::apply_mask(piece.payload, mask);
            std::array<asio::const_buffer, 2> buffers{asio::buffer(headers_[0].data(), header_size),
                                                      asio::buffer(piece.payload.data(), piece.payload.size())};
            co_return co_await send_paced(buffers, waited);
        }
    }

    // All of `buffers`, as the room allows.
    asio::awaitable<error_code> send_paced(std::span<asio::const_buffer> buffers, bool& waited) {
        while (!buffers.empty()) {
            if (buffers.front().size() == 0) {
                buffers = buffers.subspan(1);
                continue;
            }
            const auto allowed = room();
            std::size_t sent = 0;
            error_code ec;
            if (allowed > 0) {
                std::array<asio::const_buffer, 2> slice{};
                std::size_t count = 0;
                for (std::size_t left = allowed; count < std::min<std::size_t>(buffers.size(), 2) && left > 0; ++count) {
                    slice[count] = asio::buffer(buffers[count].data(), std::min(left, buffers[count].size()));
                    left -= slice[count].size();
                }
                sent = socket_.write_some(std::span<const asio::const_buffer>(slice.data(), count), ec);
                if (ec == asio::error::would_block) ec.clear();
                if (ec) co_return ec;
            }
            if (sent == 0) {
                waited = true;
                if (const auto failed = co_await wait_for_room()) co_return failed;
                continue;
            }
            last_progress_ = std::chrono::steady_clock::now();
            while (sent > 0) {
                const auto part = std::min(sent, buffers.front().size());
                buffers.front() += part;
                sent -= part;
                if (buffers.front().size() == 0) buffers = buffers.subspan(1);
            }
        }
        co_return error_code{};
    }

    // All that TLS sealed, as the room allows.
    asio::awaitable<error_code> flush_paced(bool& waited) {
        while (tls_->sealed() > 0) {
            const auto allowed = room();
            const auto before = tls_->sealed();
            error_code ec;
            const bool flushed = allowed > 0 && tls_->flush_now(ec, allowed);
            if (ec) co_return ec;
            if (tls_->sealed() < before) last_progress_ = std::chrono::steady_clock::now();
            if (flushed) break;
            if (tls_->flushing()) co_return co_await tls_->flush();
            if (tls_->sealed() < before) continue;
            waited = true;
            if (const auto failed = co_await wait_for_room()) co_return failed;
        }
        co_return error_code{};
    }

    // One frame behind what is staged, masked as it is copied.
    void stage(const Piece& piece) {
        std::array<std::uint8_t, ws::header_max> header{};
        const auto mask = next_mask();
        const auto header_size = ws::write_client_header(header, piece.opcode, piece.payload.size(), mask);
        staged_.reserve(staged_.size() + header_size + piece.payload.size());
        std::memcpy(staged_.data() + staged_.size(), header.data(), header_size);
        ws::copy_masked(piece.payload, reinterpret_cast<std::uint8_t*>(staged_.data()) + staged_.size() + header_size,
                        mask);
        staged_.set_size(staged_.size() + header_size + piece.payload.size());
    }

    // The deadline of the write under way, from its first wait for the
    // system; it falls due once the connection has taken nothing for the
    // write's limit. One that fell due just as the write finished may already
    // be queued and past cancelling: it drops the connection only while its
    // own write is still under way.
    void arm_write_deadline() {
        if (deadline_armed_ || !writing_) return;
        deadline_armed_ = true;
        last_progress_ = std::chrono::steady_clock::now();
        wait_write_deadline(last_progress_ + write_limit_);
    }

    void wait_write_deadline(std::chrono::steady_clock::time_point due) {
        write_deadline_.expires_at(due);
        write_deadline_.async_wait([self = this->shared_from_this(), write = writes_](error_code ec) {
            if (ec || !self->writing_ || self->writes_ != write) return;
            const auto due = self->last_progress_ + self->write_limit_;
            if (std::chrono::steady_clock::now() < due) return self->wait_write_deadline(due);
            self->drop();
        });
    }

    void drop() {
        dropped_ = true;
        resolver_.cancel();
        write_deadline_.cancel();
        abort_deadline_.cancel();
        error_code ignored;
        socket_.close(ignored);
    }

    asio::any_io_executor executor_;
    tcp::resolver resolver_;
    tcp::socket socket_;
    std::unique_ptr<TlsChannel> tls_;  // TLS only
    asio::steady_timer write_deadline_;
    asio::steady_timer abort_deadline_;
    bool dropped_ = false;
    std::uint64_t writes_ = 0;  // the write the deadline belongs to
    bool writing_ = false;
    std::chrono::milliseconds write_limit_{};
    bool deadline_armed_ = false;
    std::chrono::steady_clock::time_point last_progress_{};  // of the write under way
    RelayPace pace_;
    // The last write had to wait for the system: the connection is the
    // narrow part, and on a slow path frames go to it one at a time.
    bool backed_up_ = false;

    // Reading: bytes from the system, of which the first `taken_` are used.
    MessageBuffer in_;
    std::size_t taken_ = 0;
    bool ended_ = false;  // the stream failed or ended; nothing more comes
    bool reading_ = false;
    runtime::Wakeup read_done_;
    std::optional<std::string> owed_pong_;
    bool close_received_ = false;
    std::string received_close_code_;

    // Writing: masks drawn in bulk, headers of the frames of one write, and
    // for TLS the piece being staged.
    std::array<std::uint8_t, 256> masks_{};
    std::size_t mask_at_ = masks_.size();
    std::array<std::array<std::uint8_t, ws::header_max>, write_batch_max> headers_{};
    MessageBuffer staged_;
};

}  // namespace

std::shared_ptr<RelaySocket> make_relay_socket(const asio::any_io_executor& executor, bool tls) {
    if (tls) return std::make_shared<Socket<true>>(executor);
    return std::make_shared<Socket<false>>(executor);
}

}  // namespace lumenrift::tunnel

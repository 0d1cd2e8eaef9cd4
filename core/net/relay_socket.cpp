#include "net/relay_socket.hpp"

#include "encoding/websocket_frame.hpp"
#include "encoding/websocket_handshake.hpp"
#include "net/byte_channel.hpp"
#include "net/frame_input.hpp"
#include "net/frame_reader.hpp"
#include "net/relay_endpoint.hpp"
#include "net/relay_output.hpp"
#include "platform/platform.hpp"
#include "runtime/wakeup.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace lumenrift::net {

namespace {

namespace asio = boost::asio;
namespace ws = encoding::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Kind = FrameStep::Kind;

constexpr const char* aborted = "Operation aborted.";

// Bytes taken from the system in one read at most: many frames per call.
constexpr std::size_t read_size = 524'288;

static_assert(write_batch_max == RelayOutput::batch_max);

std::span<std::uint8_t> bytes_of(std::string& text) {
    return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

std::span<const std::uint8_t> bytes_of(const MessageBuffer& buffer) { return buffer.bytes_from(0); }

std::string_view text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

OutgoingPiece piece_of(OutgoingFrame& frame) {
    switch (frame.kind) {
        case FrameKind::binary:
            return {ws::Opcode::binary, {reinterpret_cast<std::uint8_t*>(frame.bytes.data()), frame.bytes.size()}};
        case FrameKind::pong:
            return {ws::Opcode::pong, bytes_of(frame.text)};
        case FrameKind::text:
            break;
    }
    return {ws::Opcode::text, bytes_of(frame.text)};
}

// How the relay broke the protocol, in the words the tunnel logs.
const char* fault_text(FrameFault fault, const char* header_error) {
    switch (fault) {
        case FrameFault::header:
            return header_error;
        case FrameFault::nested_message:
            return "The relay started a message inside another.";
        case FrameFault::stray_continuation:
            return "The relay continued a message it never started.";
        case FrameFault::too_big:
            return "The relay sent a message that is too big.";
        case FrameFault::not_utf8:
            break;
    }
    return "The relay sent a text message that is not UTF-8.";
}

void append(MessageBuffer& buffer, std::string_view bytes) {
    if (bytes.empty()) return;
    buffer.reserve(buffer.size() + bytes.size());
    std::memcpy(buffer.data() + buffer.size(), bytes.data(), bytes.size());
    buffer.set_size(buffer.size() + bytes.size());
}

// System roots, plus the extra PEM roots a development build may name.
std::shared_ptr<ssl_ctx_st> tls_context(bool tls, const std::filesystem::path& extra_roots) {
    if (!tls) return nullptr;
    return make_tls_client_context(extra_roots.string());
}

class Socket final : public RelaySocket, public std::enable_shared_from_this<Socket> {
public:
    Socket(const asio::any_io_executor& executor, bool tls, const std::filesystem::path& extra_roots)
        : resolver_(executor),
          channel_(executor, tls_context(tls, extra_roots), tls),
          read_done_(executor),
          output_(channel_, [this] { arm_write_deadline(); }, [this] { progressed(); }),
          write_deadline_(executor),
          abort_deadline_(executor) {
        if (auto* tls_layer = channel_.tls()) tls_layer->on_write_progress([this] { progressed(); });
    }

    asio::awaitable<Status> open(const RelayEndpoint& endpoint) override {
        error_code ec;
        const auto found = co_await resolver_.async_resolve(endpoint.address.empty() ? endpoint.host : endpoint.address,
                                                            endpoint.port, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(ec.message());
        // An abort that came between two steps found nothing to cancel.
        if (dropped_) co_return fail(aborted);
        co_await asio::async_connect(channel_.socket(), found, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(ec.message());
        if (dropped_) co_return fail(aborted);
        channel_.socket().set_option(tcp::no_delay(true), ec);
        if ((ec = channel_.prepare())) co_return fail(ec.message());
        output_.limit_unsent();
        if (auto* tls = channel_.tls()) {
            ec = co_await tls->handshake(endpoint.host);
            if (ec) co_return fail(ec.message());
            if (dropped_) co_return fail(aborted);
        }
        co_return co_await handshake(endpoint);
    }

    asio::awaitable<ReadOutcome> read(MessageBuffer& buffer) override {
        buffer.clear();
        if (owed_pong_) {
            append(buffer, *owed_pong_);
            owed_pong_.reset();
            co_return ReadOutcome{ReadKind::ping, {}, buffer.view()};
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
        std::array<OutgoingPiece, write_batch_max> pieces{};
        const auto count = std::min(frames.size(), write_batch_max);
        for (std::size_t i = 0; i < count; ++i) pieces[i] = piece_of(*frames[i]);
        std::size_t written = 0;
        const auto ec = co_await output_.write(std::span<const OutgoingPiece>(pieces.data(), count), written);
        writing_ = false;
        if (deadline_armed_) write_deadline_.cancel();
        if (ec) co_return fail(dropped_ ? aborted : ec.message());
        output_.account(std::span<const OutgoingPiece>(pieces.data(), written), deadline_armed_);
        co_return written;
    }

    asio::awaitable<void> close() override {
        if (dropped_) co_return;
        // A close from the relay is answered with its own code.
        auto payload = received_close_code_.value_or(ws::close_payload(1000));
        const OutgoingPiece piece{ws::Opcode::close, bytes_of(payload)};
        std::size_t written = 0;
        if (co_await output_.write(std::span<const OutgoingPiece>(&piece, 1), written)) {
            drop();
            co_return;
        }
        // The relay answers with its close frame, which a pending read may see.
        while (reading_) co_await read_done_.wait();
        MessageBuffer ignored;
        while (!received_close_code_ && !input_.ended()) {
            const auto outcome = co_await read_message(ignored);
            if (outcome.kind != ReadKind::text && outcome.kind != ReadKind::binary && outcome.kind != ReadKind::ping)
                break;
            ignored.clear();
        }
        // Then the relay ends the stream, and only then is the socket closed.
        co_await channel_.end_stream(input_.ended());
        drop();
    }

    void abort_after(std::chrono::milliseconds limit) override {
        abort_deadline_.expires_after(limit);
        abort_deadline_.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec) self->drop();
        });
    }

    void abort() override { drop(); }

    std::size_t frame_size() const override { return output_.frame_size(); }

    bool read_ready() const override {
        const auto bytes = input_.bytes();
        const auto parsed = ws::parse_server_header(bytes);
        return parsed.status != ws::HeaderStatus::incomplete &&
               (parsed.status == ws::HeaderStatus::bad || bytes.size() - parsed.header.size >= parsed.header.length);
    }

private:
    // The WebSocket handshake; what follows the answer is the relay's first frames.
    asio::awaitable<Status> handshake(const RelayEndpoint& endpoint) {
        std::array<std::uint8_t, 16> nonce{};
        platform::random_bytes(nonce);
        const auto request = ws::client_handshake(endpoint.host_header, endpoint.target, nonce);
        if (const auto ec = co_await channel_.write_all(request.request)) co_return fail(ec.message());
        std::size_t head = 0;
        while ((head = ws::response_head_size(input_.text())) == 0) {
            if (input_.text().size() >= ws::response_head_max)
                co_return fail("The relay's answer to the WebSocket handshake is too long.");
            if (const auto ec = co_await input_.fill(channel_)) co_return fail(dropped_ ? aborted : ec.message());
        }
        if (auto problem = ws::check_handshake_answer(input_.text().substr(0, head), request.expected_accept))
            co_return fail(*problem);
        input_.take(head);
        co_return Status{};
    }

    ReadOutcome ended_with(const error_code& ec) const {
        if (dropped_) return {ReadKind::dropped, {}, {}};
        if (ec == asio::error::eof) return {ReadKind::closed, {}, {}};
        return {ReadKind::failed, ec.message(), {}};
    }

    ReadOutcome broken(const char* problem) {
        input_.end();
        return {ReadKind::failed, problem, {}};
    }

    // The frames of one message, and the control frames among them.
    asio::awaitable<ReadOutcome> read_message(MessageBuffer& buffer) {
        if (input_.ended()) co_return ReadOutcome{dropped_ ? ReadKind::dropped : ReadKind::closed, {}, {}};
        for (;;) {
            const auto step = reader_.next(input_.bytes());
            std::optional<ReadOutcome> outcome;
            switch (step.kind) {
                case Kind::more:
                    if (const auto ec = co_await input_.fill(channel_)) outcome = ended_with(ec);
                    break;
                case Kind::fault:
                    outcome = broken(fault_text(step.fault, step.error));
                    break;
                case Kind::control:
                    input_.take(step.consumed);
                    outcome = on_control(step);
                    break;
                case Kind::data:
                    input_.take(step.consumed);
                    outcome = co_await on_data(step, buffer);
                    break;
            }
            if (outcome) co_return *outcome;
        }
    }

    // A data frame, whose header is taken: the message once this was its
    // last frame. A whole message at hand is lent as it lies, not copied.
    asio::awaitable<std::optional<ReadOutcome>> on_data(const FrameStep& step, MessageBuffer& buffer) {
        const auto length = static_cast<std::size_t>(step.length);
        if (step.fin && buffer.empty() && input_.bytes().size() >= length) {
            const auto message = input_.bytes().first(length);
            input_.take(length);
            co_return finished(reader_.frame_done(message), text_of(message));
        }
        buffer.reserve(buffer.size() + length);
        if (const auto ec = co_await input_.read_payload(channel_, buffer.data() + buffer.size(), length))
            co_return ended_with(ec);
        buffer.set_size(buffer.size() + length);
        const auto end = reader_.frame_done(bytes_of(buffer));
        if (end == MessageEnd::partial) co_return std::nullopt;
        co_return finished(end, buffer.view());
    }

    ReadOutcome finished(MessageEnd end, std::string_view message) {
        if (end == MessageEnd::fault) return broken(fault_text(FrameFault::not_utf8, nullptr));
        return {end == MessageEnd::text ? ReadKind::text : ReadKind::binary, {}, message};
    }

    // A close ends the reading; a ping outside a message is read as one,
    // inside a message its pong waits until the message is read, and only
    // the latest ping is owed an answer; a pong is nothing to us.
    std::optional<ReadOutcome> on_control(const FrameStep& step) {
        const auto payload = text_of(step.payload);
        if (step.opcode == ws::Opcode::close) {
            if (payload.size() == 1) return broken("The relay sent a malformed close frame.");
            received_close_code_ = std::string(payload.substr(0, 2));
            return ReadOutcome{ReadKind::closed, {}, {}};
        }
        if (step.opcode != ws::Opcode::ping) return std::nullopt;
        if (reader_.in_message()) {
            owed_pong_ = std::string(payload);
            return std::nullopt;
        }
        return ReadOutcome{ReadKind::ping, {}, payload};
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

    void progressed() { last_progress_ = std::chrono::steady_clock::now(); }

    void wait_write_deadline(std::chrono::steady_clock::time_point due) {
        write_deadline_.expires_at(due);
        write_deadline_.async_wait([self = shared_from_this(), write = writes_](error_code ec) {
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
        channel_.close();
    }

    tcp::resolver resolver_;
    ByteChannel channel_;
    bool dropped_ = false;

    // Reading: the bytes from the system and the frames in them.
    FrameInput input_{read_size};
    FrameReader reader_{Role::client, max_relay_message};
    bool reading_ = false;
    runtime::Wakeup read_done_;
    std::optional<std::string> owed_pong_;
    std::optional<std::string> received_close_code_;

    // Writing, and the deadline of the write under way.
    RelayOutput output_;
    asio::steady_timer write_deadline_;
    asio::steady_timer abort_deadline_;
    std::uint64_t writes_ = 0;  // the write the deadline belongs to
    bool writing_ = false;
    bool deadline_armed_ = false;
    std::chrono::milliseconds write_limit_{};
    std::chrono::steady_clock::time_point last_progress_{};  // of the write under way
};

}  // namespace

std::shared_ptr<RelaySocket> make_relay_socket(const asio::any_io_executor& executor, bool tls,
                                               const std::filesystem::path& extra_roots) {
    return std::make_shared<Socket>(executor, tls, extra_roots);
}

}  // namespace lumenrift::net

#include "net/relay_output.hpp"

#include "platform/socket_tuning.hpp"
#include "runtime/send_now.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

namespace lumenrift::net {

namespace {

namespace asio = boost::asio;
namespace ws = encoding::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Over TLS, frames are copied into one piece of about this size, which is
// encrypted as a whole; the records of a whole write go out in one piece
// unless they come to more than `sealed_write_max`.
constexpr std::size_t staged_write_size = 65'536;
constexpr std::size_t sealed_write_max = 262'144;
// A WebSocket header of ours, about: what a frame costs besides its payload.
constexpr std::size_t frame_header_size = 8;

platform::NativeSocket native(tcp::socket& socket) { return static_cast<platform::NativeSocket>(socket.native_handle()); }

}  // namespace

RelayOutput::RelayOutput(ByteChannel& channel, std::function<void()> on_wait, std::function<void()> on_progress)
    : channel_(channel), on_wait_(std::move(on_wait)), on_progress_(std::move(on_progress)) {}

void RelayOutput::account(std::span<const OutgoingPiece> frames, bool waited) {
    std::size_t bytes = 0;
    for (const auto& frame : frames) bytes += frame.payload.size() + frame_header_size;
    if (pace_.wrote(bytes, waited, std::chrono::steady_clock::now())) limit_unsent();
}

void RelayOutput::limit_unsent() { platform::limit_unsent(native(channel_.socket()), pace_.unsent_limit()); }

asio::awaitable<error_code> RelayOutput::write(std::span<const OutgoingPiece> pieces, std::size_t& written) {
    written = 0;
    // On a fast path the pace's limits are at their largest: a frame at a
    // time would only cost system calls there, not save anyone a wait.
    if (!backed_up_ || pace_.unsent_limit() >= RelayPace::largest_unsent) {
        backed_up_ = true;
        const auto ec = co_await write_batch(pieces, written);
        co_return ec;
    }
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

// All of `pieces` as far as the system takes them at once; `backed_up_`
// stays set unless it took them all.
asio::awaitable<error_code> RelayOutput::write_batch(std::span<const OutgoingPiece> pieces, std::size_t& written) {
    if (auto* tls = channel_.tls()) {
        // Headers and payloads are copied together first, so that a header
        // does not become a record of its own.
        while (written < pieces.size()) {
            std::size_t next = written;
            staged_.clear();
            while (next < pieces.size() &&
                   (staged_.size() == 0 ||
                    staged_.size() + ws::header_max + pieces[next].payload.size() <= staged_write_size)) {
                stage(pieces[next++]);
            }
            if (const auto ec = tls->seal(std::span<const char>(staged_.data(), staged_.size()))) co_return ec;
            written = next;
            if (next < pieces.size() && tls->sealed() < sealed_write_max) continue;
            error_code ec;
            if (tls->flush_now(ec)) continue;
            if (ec) co_return ec;
            // What is sealed is committed; the rest waits for its turn.
            bool waited = false;
            co_return co_await flush_paced(waited);
        }
        backed_up_ = false;
        co_return error_code{};
    }
    // Headers and payloads, masked in place, go out in one gathered write.
    const auto count = pieces.size();
    std::array<asio::const_buffer, 2 * batch_max> gathered;
    for (std::size_t i = 0; i < count; ++i) {
        heads_[i] = writer_.seal(pieces[i].opcode, pieces[i].payload);
        gathered[2 * i] = asio::buffer(heads_[i].bytes.data(), heads_[i].size);
        gathered[2 * i + 1] = asio::buffer(pieces[i].payload.data(), pieces[i].payload.size());
    }
    error_code ec;
    std::array<asio::const_buffer, 2 * batch_max> rest;
    const auto left = runtime::send_now(channel_.socket(), std::span<const asio::const_buffer>(gathered.data(), 2 * count),
                                        rest, ec);
    if (ec) co_return ec;
    if (left == 0) {
        written = count;
        backed_up_ = false;
        co_return error_code{};
    }
    // Frames of which nothing went out are unmasked and left; the one under
    // way is finished.
    std::size_t sent = 0;
    for (std::size_t i = 0; i < 2 * count; ++i) sent += gathered[i].size();
    for (std::size_t i = 0; i < left; ++i) sent -= rest[i].size();
    std::size_t begun = 0;
    std::size_t start = 0;
    for (; begun < count && start < sent; ++begun) start += gathered[2 * begun].size() + gathered[2 * begun + 1].size();
    for (std::size_t i = begun; i < count; ++i) writer_.unseal(heads_[i], pieces[i].payload);
    written = begun;
    // Nothing taken: once there is room, what goes first is chosen again.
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

// What the system may still be given while the connection is backed up:
// the pace's limit less what waits unsent there already. Unknown on systems
// that do not tell; their own limit holds then.
std::size_t RelayOutput::room() {
    const auto socket = native(channel_.socket());
    const auto unsent = platform::unsent_bytes(socket);
    if (!unsent) return std::numeric_limits<std::size_t>::max();
    const auto limit = pace_.unsent_limit();
    if (*unsent < limit) return limit - *unsent;
    // Asking makes the system tell once it has room; should it see room
    // already, its own limit decides.
    return platform::has_room(socket) ? limit : 0;
}

// Until the system reports room again, which it does once its unsent bytes
// fell under half the limit set on the socket.
asio::awaitable<error_code> RelayOutput::wait_for_room() {
    on_wait_();
    error_code ec;
    co_await channel_.socket().async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

// One whole frame, the system given at most its room at a time.
asio::awaitable<error_code> RelayOutput::write_paced(const OutgoingPiece& piece, bool& waited) {
    if (auto* tls = channel_.tls()) {
        staged_.clear();
        stage(piece);
        if (const auto ec = tls->seal(std::span<const char>(staged_.data(), staged_.size()))) co_return ec;
        co_return co_await flush_paced(waited);
    }
    heads_[0] = writer_.seal(piece.opcode, piece.payload);
    std::array<asio::const_buffer, 2> buffers{asio::buffer(heads_[0].bytes.data(), heads_[0].size),
                                              asio::buffer(piece.payload.data(), piece.payload.size())};
    co_return co_await send_paced(buffers, waited);
}

// All of `buffers`, as the room allows.
asio::awaitable<error_code> RelayOutput::send_paced(std::span<asio::const_buffer> buffers, bool& waited) {
    auto& socket = channel_.socket();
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
            sent = socket.write_some(std::span<const asio::const_buffer>(slice.data(), count), ec);
            if (ec == asio::error::would_block) ec.clear();
            if (ec) co_return ec;
        }
        if (sent == 0) {
            waited = true;
            if (const auto failed = co_await wait_for_room()) co_return failed;
            continue;
        }
        on_progress_();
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
asio::awaitable<error_code> RelayOutput::flush_paced(bool& waited) {
    auto& tls = *channel_.tls();
    while (tls.sealed() > 0) {
        const auto allowed = room();
        const auto before = tls.sealed();
        error_code ec;
        const bool flushed = allowed > 0 && tls.flush_now(ec, allowed);
        if (ec) co_return ec;
        if (tls.sealed() < before) on_progress_();
        if (flushed) break;
        if (tls.flushing()) co_return co_await tls.flush();
        if (tls.sealed() < before) continue;
        waited = true;
        if (const auto failed = co_await wait_for_room()) co_return failed;
    }
    co_return error_code{};
}

// One frame behind what is staged, masked as it is copied.
void RelayOutput::stage(const OutgoingPiece& piece) {
    staged_.reserve(staged_.size() + ws::header_max + piece.payload.size());
    const auto size = writer_.stage(piece.opcode, piece.payload,
                                    reinterpret_cast<std::uint8_t*>(staged_.data()) + staged_.size());
    staged_.set_size(staged_.size() + size);
}

}  // namespace lumenrift::net

#include "relay/player_connection.hpp"

#include "net/as_result.hpp"
#include "relay/agent_players.hpp"
#include "net/binary_frame.hpp"
#include "net/until_empty.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <utility>

namespace lumenrift::devstack {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr std::size_t read_chunk = 32 * 1024;
// Frames' worth taken from a busy player in one read at most: a megabyte a
// system call, so that a fast sender is woken and acknowledged less often
// and the frames go to the agent in few large writes.
constexpr std::size_t reads_at_once = 32;

}  // namespace

PlayerConnection::PlayerConnection(asio::ip::tcp::socket socket, ConnId id, std::size_t queue_limit)
    : socket_(std::move(socket)), id_(std::move(id)), queue_limit_(queue_limit), ready_(socket_.get_executor()) {}

void PlayerConnection::start(std::shared_ptr<AgentPlayers> players) {
    // deliver() sends what the socket takes at once, never waiting.
    error_code ignored;
    socket_.non_blocking(true, ignored);
    net::watch_unread(socket_);
    auto self = shared_from_this();
    asio::co_spawn(socket_.get_executor(), [self, players] { return self->read_loop(players); }, asio::detached);
    asio::co_spawn(socket_.get_executor(), [self, players] { return self->write_loop(players); }, asio::detached);
}

void PlayerConnection::deliver(std::span<const std::uint8_t> bytes) {
    const bool writer_waits = to_player_.empty();
    if (writer_waits) last_progress_ = std::chrono::steady_clock::now();
    if (writer_waits && !writing_) {
        // Nothing is before these bytes: they go out now, as far as the socket
        // takes them, and only the rest is copied for the writer. A failure is
        // left for the writer to find.
        error_code ec;
        const std::size_t sent = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
        if (!ec) bytes = bytes.subspan(sent);
        if (bytes.empty()) return;
    }
    queued_ += bytes.size();
    to_player_.emplace_back(bytes.begin(), bytes.end());
    if (writer_waits) ready_.notify();
}

void PlayerConnection::finish() {
    finishing_ = true;
    ready_.notify();
}

void PlayerConnection::abort() {
    finishing_ = true;
    to_player_.clear();
    queued_ = 0;
    error_code ignored;
    socket_.close(ignored);
    ready_.notify();
}

asio::awaitable<void> PlayerConnection::read_loop(std::shared_ptr<AgentPlayers> players) {
    // Each buffer's head holds the binary frame header, so a frame is built
    // in place (the agent's players may trade it for a spare one with the
    // same head). One read fills them in turn, several frames per system
    // call; a player that fills all it has gets twice as many.
    const auto make_buffer = [this] {
        std::string buffer(net::binary_header_size + read_chunk, '\0');
        net::write_binary_header(buffer.data(), net::binary_kind_player_data, id_.bytes);
        return buffer;
    };
    std::array<std::string, reads_at_once> buffers;
    buffers[0] = make_buffer();
    std::size_t in_use = 1;
    std::array<asio::mutable_buffer, reads_at_once> into;
    for (;;) {
        while (!finishing_ && !players->may_read(*this)) co_await players->flow_changed();
        for (std::size_t i = 0; i < in_use; ++i) into[i] = asio::buffer(buffers[i].data() + net::binary_header_size, read_chunk);
        auto [ec, n] = co_await socket_.async_read_some(net::until_empty(std::span(into.data(), in_use)), as_result);
        if (ec) break;
        // A stall that began during the read holds these bytes back too.
        while (!finishing_ && players->stalled()) co_await players->flow_changed();
        const bool filled = n == in_use * read_chunk;
        for (std::size_t i = 0; n > 0 && !finishing_; ++i) {
            const auto size = std::min(n, read_chunk);
            players->from_player(*this, buffers[i], size);
            n -= size;
        }
        if (filled && in_use < reads_at_once) {
            const auto wider = std::min(2 * in_use, reads_at_once);
            for (; in_use < wider; ++in_use) buffers[in_use] = make_buffer();
        }
    }
    players->left(*this);
}

asio::awaitable<void> PlayerConnection::write_loop(std::shared_ptr<AgentPlayers> players) {
    bool failed = false;
    while (!failed) {
        while (to_player_.empty() && !finishing_) co_await ready_.wait();
        if (to_player_.empty()) break;
        const std::vector<std::uint8_t> chunk = std::move(to_player_.front());
        to_player_.pop_front();
        writing_ = true;
        // Piece by piece, so that a slow player shows progress and is not
        // taken for one that reads nothing.
        for (std::size_t at = 0; at < chunk.size();) {
            auto [ec, n] = co_await socket_.async_write_some(asio::buffer(chunk.data() + at, chunk.size() - at), as_result);
            if (ec) {
                failed = true;
                break;
            }
            at += n;
            const bool was_over = over_limit();
            queued_ -= std::min(queued_, n);
            last_progress_ = std::chrono::steady_clock::now();
            if (was_over && !over_limit()) players->drained();
        }
        writing_ = false;
    }
    error_code ignored;
    if (failed) {
        socket_.close(ignored);
    } else {
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    }
    players->left(*this);
}

}  // namespace lumenrift::devstack

#pragma once
// The local side of one player connection, on the tunnel's executor. Its
// reader connects to the local server and hands what it sends straight to the
// session's relay writer; its local writer writes what the relay delivered
// to the local server, in order. Both share the connection's socket.

#include "tunnel/message_buffer.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>

namespace lumenrift::runtime {
class Wakeup;
}

namespace lumenrift::tunnel {

struct SessionState;

// Bytes for a local server: `bytes` from `offset` on. A binary frame from the
// relay travels whole, its header skipped, so its payload is not copied.
struct LocalChunk {
    MessageBuffer bytes;
    std::size_t offset = 0;

    std::size_t size() const { return bytes.size() - offset; }
};

class PlayerLink {
public:
    // `signaling`: a Bedrock signaling connection, which is no player.
    PlayerLink(SessionState& session, std::string conn, bool signaling, boost::asio::ip::tcp::endpoint target);
    ~PlayerLink();
    PlayerLink(const PlayerLink&) = delete;
    PlayerLink& operator=(const PlayerLink&) = delete;

    // The link's task: connects, then copies both ways until either side
    // ends, and returns once its local writer is done too.
    boost::asio::awaitable<void> run();
    // Queues bytes for the local server; the local writer starts on them at
    // the session's next wake_local_writers. Refused (and given back to the
    // pool) once the local writer has ended.
    void deliver(LocalChunk chunk);
    // The same for bytes that are copied: behind the last queued chunk where
    // they fit, so that many small frames take about as much memory as they
    // carry bytes.
    void deliver_copy(std::span<const char> bytes);
    void wake();
    // Bytes queued for the local server and not yet written.
    std::uint64_t queued() const { return queued_; }
    // Bytes wait, and the local server has taken none of them since `since`.
    bool behind_since(std::chrono::steady_clock::time_point since) const {
        return queued_ > 0 && last_progress_ < since;
    }
    // Stops reading from the local server and abandons a connect in progress;
    // the local writer still writes what was queued, then shuts the
    // connection's sending side. Meanwhile the link lingers: the session
    // may let it go (abort) when lingering links hold too much.
    void cancel();
    // Ends the connection at once: what still waits for the local server is
    // dropped and the local socket closed.
    void abort();

    const std::string conn;
    const bool signaling;
    // Its frames' stream in the session's outbox.
    const std::uint64_t stream;

private:
    enum class State {
        connecting,
        open,     // copies both ways
        closing,  // cancelled: the local writer writes what is queued, then ends
        dropped,  // what was queued is gone and the socket closed: the writer ends
        done,     // the local writer has ended, or the link never connected
    };

    boost::asio::awaitable<bool> connect();
    // Returns when the local server or the relay side ends, or on cancel.
    boost::asio::awaitable<void> copy_to_relay();
    boost::asio::awaitable<void> read_local();
    boost::asio::awaitable<void> write_local();
    // While closing, the connection is dropped once its server took nothing for the stall limit.
    boost::asio::awaitable<void> watch_draining();
    void close();
    // Stops reading and abandons a connect in progress; false when stopped already.
    bool stop();
    // Until the local writer is done, the session counts the link among its lingering ones.
    void linger();
    // What waits for the local server is dropped and the socket closed.
    void drop_connection();
    void drop_queued();
    void queued_more(std::uint64_t size);
    void queued_less(std::uint64_t size);
    // As much of the queue as the socket takes without waiting.
    void write_now();
    // The queue's first `bytes` were written: whole chunks go back to the pool.
    void written_out(std::uint64_t bytes);

    SessionState& session_;
    boost::asio::ip::tcp::endpoint target_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer deadline_;  // the local connect, then the last writes after a cancel
    boost::asio::cancellation_signal stop_reading_;
    std::unique_ptr<runtime::Wakeup> to_local_ready_;
    std::deque<LocalChunk> to_local_;
    std::uint64_t queued_ = 0;
    // The last time bytes began to wait or left the queue.
    std::chrono::steady_clock::time_point last_progress_;
    // Since when a closing link's server has taken nothing.
    std::chrono::steady_clock::time_point drain_from_;
    std::size_t writing_ = 0;  // chunks at the front of to_local_ in the write under way
    std::uint64_t lingering_ticket_ = 0;  // 0: not among the session's lingering links
    State state_ = State::connecting;
    bool wake_due_ = false;  // listed in the session's unwoken
};

// "127.0.0.1:25565", "[::1]:25565".
std::string address_text(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace lumenrift::tunnel

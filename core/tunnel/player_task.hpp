#pragma once
// The two tasks of one player connection: the player task connects to the
// local server and copies what it sends towards the relay; the local writer
// writes what the relay delivered to the local server, in order. Both run on
// the connection's own strand and share its socket.

#include "sync/queue.hpp"
#include "tunnel/byte_counter.hpp"
#include "tunnel/tunnel_handle.hpp"
#include "tunnel/tunnel_input.hpp"
#include "tunnel/tunnel_timings.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace lumenrift::tunnel {

// Bytes for a local server: `bytes` from `offset` on. A binary frame from the
// relay travels whole, its header skipped, so its payload is not copied.
struct LocalChunk {
    std::string bytes;
    std::size_t offset = 0;

    std::size_t size() const { return bytes.size() - offset; }
};

struct PlayerTaskArgs {
    OriginRef origin;
    boost::asio::ip::tcp::endpoint target;
    QueueReceiver<LocalChunk> to_local;
    SharedCounter queued_to_local;
    SharedCounter relay_backlog;
    QueueSender<TunnelInput> outbound;  // the session's inbox
    std::uint64_t session_tag = 0;
    std::shared_ptr<TunnelHandle> handle;  // for log lines
    TunnelTimings timings;
};

class PlayerLink;

// Starts the player task; the result cancels it.
class PlayerTask {
public:
    PlayerTask() = default;
    explicit PlayerTask(std::shared_ptr<PlayerLink> link) : link_(std::move(link)) {}

    // Stops reading from the local server and abandons a connect in progress;
    // the local writer still writes what was queued, then shuts the
    // connection's sending side. Any thread; once is enough.
    void cancel() const;
    // Ends the connection at once: what still waits for the local server is
    // dropped and the local socket closed. Any thread.
    void abort() const;

private:
    std::shared_ptr<PlayerLink> link_;
};

PlayerTask start_player_task(const boost::asio::any_io_executor& executor, PlayerTaskArgs args);

// "127.0.0.1:25565", "[::1]:25565".
std::string address_text(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace lumenrift::tunnel

#pragma once
// An open (or opening) WebSocket to one relay, plain or over TLS. Every
// operation runs on the tunnel's executor, which is serial; one reader and
// one writer may be busy at the same time. A ping from the relay is handed to
// the reader, whose session answers it through its writer like any frame.

#include "net/message_buffer.hpp"
#include "net/relay_limits.hpp"
#include "result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace lumenrift::net {

struct RelayEndpoint;

// `dropped`: this side dropped the connection (a late write, or the end of
// the session); whoever dropped it reports why.
// `ping`: the relay's ping.
enum class ReadKind { text, binary, ping, closed, failed, dropped };

struct ReadOutcome {
    ReadKind kind = ReadKind::failed;
    std::string error;  // the WebSocket client's text, for `failed`
    // A message's bytes, or a ping's payload: in the read's buffer, or, for
    // a message that lay whole in what the connection had read, borrowed
    // from there until the next read (then the buffer is left empty).
    std::string_view message;
};

enum class FrameKind { text, binary, pong };

// A text frame or a pong carries `text`; a binary frame carries `bytes`,
// which go back to the tunnel's pool once written. Writing masks the payload
// in place: a frame is written once.
struct OutgoingFrame {
    FrameKind kind = FrameKind::text;
    std::string text;
    MessageBuffer bytes;
};

// Frames handed to one write at most.
inline constexpr std::size_t write_batch_max = 16;

class RelaySocket {
public:
    virtual ~RelaySocket() = default;

    // Resolve, TCP (no-delay), TLS with the host name checked for wss, then
    // the handshake. Unlimited in time: the caller aborts a slow attempt.
    virtual boost::asio::awaitable<Status> open(const RelayEndpoint& endpoint) = 0;
    // One whole message, or a ping (see ReadOutcome::message); `buffer` is
    // emptied first and grows when a message read into it needs it.
    virtual boost::asio::awaitable<ReadOutcome> read(MessageBuffer& buffer) = 0;
    // Up to `write_batch_max` frames, in order, in as few system calls as
    // they fit. Once the system stops taking bytes at once, the frame under
    // way is finished and the frames not begun are left untouched, so that
    // the caller can choose again what goes next: the result is how many
    // frames were written (none when the system took nothing, after waiting
    // for it to have room). A connection that takes nothing for `limit` is
    // dropped.
    virtual boost::asio::awaitable<Result<std::size_t>> write(std::span<OutgoingFrame* const> frames,
                                                              std::chrono::milliseconds limit) = 0;
    // The close handshake, then the end of the stream; bounded by `abort_after`.
    virtual boost::asio::awaitable<void> close() = 0;
    // Drops the connection once `limit` has passed, whatever is pending then.
    virtual void abort_after(std::chrono::milliseconds limit) = 0;
    // Drops the connection at once; pending operations fail.
    virtual void abort() = 0;
    // The most payload bytes a frame should carry at the connection's pace:
    // smaller while it is the narrow part, so that what goes next waits
    // behind little.
    virtual std::size_t frame_size() const = 0;
    // True when a whole frame has already been received: the next read will
    // not wait for the network.
    virtual bool read_ready() const = 0;
};

// `extra_roots`: a PEM file of roots trusted over TLS besides the system's
// (a development build's); none when empty.
std::shared_ptr<RelaySocket> make_relay_socket(const boost::asio::any_io_executor& executor, bool tls,
                                               const std::filesystem::path& extra_roots = {});

}  // namespace lumenrift::net

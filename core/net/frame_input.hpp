#pragma once
// The bytes read from a channel and not yet used: frames are parsed where
// they lie, many per system call, and a long payload is read straight into
// its message instead of through here.

#include "net/byte_channel.hpp"
#include "net/message_buffer.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace lumenrift::net {

class FrameInput {
public:
    // Reads of at most `capacity` bytes; `early`: the first bytes of the
    // stream, read before (with an upgrade request).
    explicit FrameInput(std::size_t capacity, std::string_view early = {});

    std::span<const std::uint8_t> bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(in_.data()) + taken_, in_.size() - taken_};
    }
    std::string_view text() const { return in_.view().substr(taken_); }
    // The first `count` bytes are used.
    void take(std::size_t count) { taken_ += count; }
    // The stream failed or ended; nothing more comes.
    bool ended() const { return ended_; }
    void end() { ended_ = true; }

    // Reads more from `channel` behind what is at hand, which is moved to
    // the front first (a partial header or control frame, a few bytes).
    boost::asio::awaitable<boost::system::error_code> fill(ByteChannel& channel);
    // `length` payload bytes to `into`: first what is at hand, then a long
    // rest straight from `channel`, a short one through here (which brings
    // the next frames along).
    boost::asio::awaitable<boost::system::error_code> read_payload(ByteChannel& channel, char* into,
                                                                    std::size_t length);
    // Drops all that is at hand.
    void clear() {
        in_.clear();
        taken_ = 0;
    }

private:
    std::size_t capacity_;
    MessageBuffer in_;
    std::size_t taken_ = 0;  // of in_, the bytes used
    bool ended_ = false;
};

}  // namespace lumenrift::net

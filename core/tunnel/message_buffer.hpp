#pragma once
// The tunnel's message buffers (net/message_buffer.hpp) and their pool: a
// buffer goes back to its tunnel's pool once written, so that the data path
// does not go to the heap for every frame.

#include "net/message_buffer.hpp"

#include <cstddef>
#include <vector>

namespace lumenrift::tunnel {

using net::MessageBuffer;

// A tunnel's free buffers, in two sizes: large for player data and relay
// messages, small for datagrams; and bigger ones that relay messages grew
// into, up to a total, since a relay that sends big messages sends them all
// the time: allocating each anew touches fresh pages every time, which costs
// more than the copy into them. Those go back to the heap once a while
// passes without a big message. Used on the tunnel's executor only.
class BufferPool {
public:
    // What a local player read or a relay message takes: a whole read chunk
    // (32,768) behind the frame header, rounded up.
    static constexpr std::size_t large = 32'832;
    // A datagram (2,048) and its frame header, rounded up.
    static constexpr std::size_t small = 2'112;
    // Bytes of buffers bigger than twice `large` kept at most: as much as
    // one player's local queue holds before the relay is held back, and a
    // little more.
    static constexpr std::size_t big_kept_max = 6'291'456;

    // An empty buffer with room for at least `capacity` bytes.
    MessageBuffer take(std::size_t capacity);
    // Keeps `buffer` for a later take when there is room; frees it otherwise.
    void give(MessageBuffer buffer);
    // Frees the bigger buffers when none was taken since the last call.
    void release_unused();

    std::size_t kept() const { return large_.size() + small_.size() + big_.size(); }

private:
    std::vector<MessageBuffer> large_;
    std::vector<MessageBuffer> small_;
    std::vector<MessageBuffer> big_;
    std::size_t big_bytes_ = 0;
    bool big_taken_ = false;
};

}  // namespace lumenrift::tunnel

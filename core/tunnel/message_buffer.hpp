#pragma once
// The bytes of one relay message or one local read. A buffer is allocated
// without being zero-filled, keeps its capacity when cleared, and goes back
// to its tunnel's pool once written, so that the data path does not go to
// the heap for every frame.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace lumenrift::tunnel {

class MessageBuffer {
public:
    MessageBuffer() = default;
    explicit MessageBuffer(std::size_t capacity);

    char* data() { return bytes_.get(); }
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }

    // Room for `capacity` bytes in all; what is held is kept.
    void reserve(std::size_t capacity);
    // The first `size` bytes are the contents; `size` must not exceed capacity.
    void set_size(std::size_t size) { size_ = size; }
    void clear() { size_ = 0; }
    // Drops the first `count` bytes, moving the rest to the front.
    void consume(std::size_t count);

    std::string_view view() const { return {bytes_.get(), size_}; }
    // The bytes from `offset` on.
    std::span<const std::uint8_t> bytes_from(std::size_t offset) const {
        return {reinterpret_cast<const std::uint8_t*>(bytes_.get()) + offset, size_ - offset};
    }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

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

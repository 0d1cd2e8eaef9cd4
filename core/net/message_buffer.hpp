#pragma once
// The bytes of one relay message or one local read. A buffer is allocated
// without being zero-filled and keeps its capacity when cleared, so that a
// buffer handed back for reuse costs the data path no trip to the heap.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace lumenrift::net {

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

}  // namespace lumenrift::net

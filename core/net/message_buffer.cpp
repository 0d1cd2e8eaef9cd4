/*
 * Grows the buffer and drops bytes from its front, keeping what remains in order from index 0.
 */
#include "net/message_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace lumenrift::net {

MessageBuffer::MessageBuffer(std::size_t capacity)
    : bytes_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {}

void MessageBuffer::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    // Grows geometrically, as a message read in pieces calls this once per piece.
    const auto grown = std::max(capacity, capacity_ + capacity_ / 2);
    auto bytes = std::make_unique_for_overwrite<char[]>(grown);
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    // The old block is freed here, so pointers and views taken earlier no longer hold.
    bytes_ = std::move(bytes);
    capacity_ = grown;
}

void MessageBuffer::consume(std::size_t count) {
    count = std::min(count, size_);
    // Source and destination may overlap: dropping 2 of 10 bytes moves 8 down by 2.
    if (count < size_) std::memmove(bytes_.get(), bytes_.get() + count, size_ - count);
    size_ -= count;
}

}  // namespace lumenrift::net

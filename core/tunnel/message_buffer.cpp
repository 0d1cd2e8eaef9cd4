/*
 * Reuses buffers by capacity to spare the heap. take() searches the list that fits the request and
 * allocates when nothing there will do; give() files a buffer by its real capacity. Bigger buffers
 * are bounded by total bytes, the other two lists by count.
 */
#include "tunnel/message_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace lumenrift::tunnel {

namespace {

// Free buffers kept per size: enough for the frames of a busy tunnel in
// flight at once; beyond that a buffer goes back to the heap.
constexpr std::size_t kept_per_size = 32;

}  // namespace

MessageBuffer BufferPool::take(std::size_t capacity) {
    if (capacity > large) {
        big_taken_ = true;
        for (auto it = big_.rbegin(); it != big_.rend(); ++it) {
            if (it->capacity() < capacity) continue;
            auto buffer = std::move(*it);
            // base() of a reverse iterator points one past its element, hence the step.
            big_.erase(std::next(it).base());
            big_bytes_ -= buffer.capacity();
            buffer.clear();
            return buffer;
        }
        return MessageBuffer(capacity);
    }
    auto& free = capacity <= small ? small_ : large_;
    if (capacity <= large && !free.empty()) {
        auto buffer = std::move(free.back());
        free.pop_back();
        buffer.clear();
        if (buffer.capacity() >= capacity) return buffer;
    }
    return MessageBuffer(capacity <= small ? small : std::max(capacity, large));
}

void BufferPool::release_unused() {
    // A big buffer taken since the last call spares the kept ones for one more round.
    if (!big_taken_) {
        big_.clear();
        big_bytes_ = 0;
    }
    big_taken_ = false;
}

void BufferPool::give(MessageBuffer buffer) {
    const auto capacity = buffer.capacity();
    if (capacity < small) return;
    // A buffer of 40,000 bytes, though above `large`, is thus kept among the large ones; the limit
    // is 65,664.
    if (capacity > 2 * large) {
        if (big_bytes_ + capacity > big_kept_max) return;
        big_bytes_ += capacity;
        big_.push_back(std::move(buffer));
        return;
    }
    auto& free = capacity < large ? small_ : large_;
    if (free.size() < kept_per_size) free.push_back(std::move(buffer));
}

}  // namespace lumenrift::tunnel

#pragma once
// Byte counts that several tasks add to and take off from at once.

#include <atomic>
#include <cstdint>
#include <memory>

namespace lumenrift::tunnel {

using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

inline SharedCounter make_counter() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

// Subtracts `amount`, stopping at zero.
inline void take_off(std::atomic<std::uint64_t>& counter, std::uint64_t amount) {
    auto current = counter.load(std::memory_order_relaxed);
    while (!counter.compare_exchange_weak(current, current > amount ? current - amount : 0, std::memory_order_relaxed)) {
    }
}

}  // namespace lumenrift::tunnel

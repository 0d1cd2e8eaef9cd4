/*
 * Deals out the executors round robin through an atomic counter: with three executors, turns 0 to
 * 3 give indexes 0, 1, 2, 0.
 */
#include "runtime/connection_placer.hpp"

namespace lumenrift::runtime {

ConnectionPlacer::ConnectionPlacer(std::vector<boost::asio::any_io_executor> executors)
    : executors_(std::move(executors)) {}

boost::asio::any_io_executor ConnectionPlacer::next() {
    const auto turn = next_turn_.fetch_add(1, std::memory_order_relaxed);
    return executors_[turn % executors_.size()];
}

}  // namespace lumenrift::runtime

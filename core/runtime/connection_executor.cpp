/*
 * Keeps a process-wide list of executors, replaced as a whole through an atomic shared pointer,
 * and deals them out in turn with a shared counter. A caller holds its own snapshot, so a
 * replacement cannot free the list while it is picking.
 */
#include "runtime/connection_executor.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <memory>

namespace lumenrift::runtime {

namespace {

using Executors = std::vector<boost::asio::any_io_executor>;

std::atomic<std::shared_ptr<const Executors>>& listed() {
    static std::atomic<std::shared_ptr<const Executors>> executors;
    return executors;
}

std::atomic<unsigned> next_turn{0};

}  // namespace

void place_connections_on(Executors executors) {
    // Empty is stored as null, so the modulo in connection_executor never divides by zero.
    listed().store(executors.empty() ? nullptr : std::make_shared<const Executors>(std::move(executors)));
}

boost::asio::any_io_executor connection_executor(const boost::asio::any_io_executor& fallback) {
    const auto executors = listed().load();
    if (!executors) return boost::asio::make_strand(fallback);
    const auto turn = next_turn.fetch_add(1, std::memory_order_relaxed);
    return (*executors)[turn % executors->size()];
}

}  // namespace lumenrift::runtime

#include "runtime/connection_executor.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <memory>
#include <mutex>

namespace lumenrift::runtime {

namespace {

using Executors = std::vector<boost::asio::any_io_executor>;

// Taken once per new connection, for a pointer copy. (GCC 12's
// std::atomic<std::shared_ptr> lets go of its lock in load() without release
// ordering, so a store after a load on another thread is a data race.)
struct Listed {
    std::mutex mutex;
    std::shared_ptr<const Executors> executors;  // guarded by mutex
};

Listed& listed() {
    static Listed list;
    return list;
}

std::atomic<unsigned> next_turn{0};

}  // namespace

void place_connections_on(Executors executors) {
    std::shared_ptr<const Executors> replaced =
        executors.empty() ? nullptr : std::make_shared<const Executors>(std::move(executors));
    auto& list = listed();
    const std::lock_guard lock(list.mutex);
    list.executors.swap(replaced);
}

boost::asio::any_io_executor connection_executor(const boost::asio::any_io_executor& fallback) {
    auto& list = listed();
    std::shared_ptr<const Executors> executors;
    {
        const std::lock_guard lock(list.mutex);
        executors = list.executors;
    }
    if (!executors) return boost::asio::make_strand(fallback);
    const auto turn = next_turn.fetch_add(1, std::memory_order_relaxed);
    return (*executors)[turn % executors->size()];
}

}  // namespace lumenrift::runtime

#pragma once
// Blocking work (HTTP requests, file protection, region probes) never runs on
// the runtime's worker threads: it is handed to the pool for blocking work and
// the waiting coroutine resumes on its own executor when it is done.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace lumenrift::runtime {

// `work` should capture by reference only (its caller waits for it anyway):
// GCC 12 destroys a closure with members twice when it is a temporary of a
// co_await expression.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work>> run_blocking(boost::asio::thread_pool& pool, Work work) {
    using Value = std::invoke_result_t<Work>;
    co_return co_await boost::asio::co_spawn(
        pool.get_executor(),
        [work = std::move(work)]() mutable -> boost::asio::awaitable<Value> { co_return work(); },
        boost::asio::use_awaitable);
}

}  // namespace lumenrift::runtime

#pragma once
// The pool for blocking work by name only: headers that just pass it on need
// none of Asio's thread pool machinery (runtime/blocking_pool.hpp has it).

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

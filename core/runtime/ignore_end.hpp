#pragma once
// The completion handler of a coroutine whose errors are values it handles
// itself: its end is awaited by nobody.

#include <exception>

namespace lumenrift::runtime {

inline void ignore_end(const std::exception_ptr&) {}

}  // namespace lumenrift::runtime

#pragma once
// The user's request to stop the program: Ctrl+C at the console, or the
// system asking the program to end. Kept apart from platform.hpp because it
// needs an executor.

#include "runtime/executor_fwd.hpp"

#include <functional>
#include <memory>

namespace lumenrift::platform {

// While it lives, calls `on_interrupt` at most once, on a thread of the
// system's or the executor's choosing, when the user asks the program to
// stop. The console's own handling (ending the process) is replaced only
// for that time.
class InterruptWatch {
public:
    InterruptWatch(boost::asio::any_io_executor executor, std::function<void()> on_interrupt);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lumenrift::platform

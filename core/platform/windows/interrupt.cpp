#include "platform/interrupt.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <windows.h>

#include <mutex>
#include <utility>

namespace lumenrift::platform {

namespace {

// The console calls its handlers on a thread of its own, with no context:
// the one watch of the process is found here.
std::mutex watch_mutex;
std::function<void()> current_on_interrupt;

BOOL WINAPI on_console_control(DWORD kind) {
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT && kind != CTRL_CLOSE_EVENT) return FALSE;
    std::function<void()> on_interrupt;
    {
        const std::lock_guard lock(watch_mutex);
        on_interrupt = std::exchange(current_on_interrupt, nullptr);
    }
    if (on_interrupt) on_interrupt();
    // Handled: the process is not ended, the runner stops on its own.
    return TRUE;
}

}  // namespace

struct InterruptWatch::State {};

InterruptWatch::InterruptWatch(boost::asio::any_io_executor, std::function<void()> on_interrupt)
    : state_(std::make_shared<State>()) {
    {
        const std::lock_guard lock(watch_mutex);
        current_on_interrupt = std::move(on_interrupt);
    }
    ::SetConsoleCtrlHandler(on_console_control, TRUE);
}

InterruptWatch::~InterruptWatch() {
    ::SetConsoleCtrlHandler(on_console_control, FALSE);
    const std::lock_guard lock(watch_mutex);
    current_on_interrupt = nullptr;
}

}  // namespace lumenrift::platform

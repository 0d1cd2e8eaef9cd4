#include "platform/input_source.hpp"

#include "unique_handle.hpp"

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lumenrift::platform {

// A read is a blocking ReadFile; interrupt() cancels it with
// CancelSynchronousIo on the reading thread, again until that thread has
// left the read (it may be just about to enter it).
struct InputSource::State {
    HANDLE input = INVALID_HANDLE_VALUE;
    std::mutex mutex;
    std::condition_variable left;
    bool interrupted = false;            // guarded by mutex
    windows::UniqueHandle reader;        // the thread inside read(); guarded by mutex
};

InputSource::InputSource(std::FILE* input) : state_(std::make_unique<State>()) {
    if (input) state_->input = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
}

InputSource::~InputSource() = default;

std::size_t InputSource::read(std::span<char> buffer) {
    if (state_->input == INVALID_HANDLE_VALUE || state_->input == nullptr) return 0;
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->interrupted) return 0;
        HANDLE self = nullptr;
        if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self, 0, FALSE,
                               DUPLICATE_SAME_ACCESS))
            return 0;
        state_->reader = windows::UniqueHandle(self);
    }
    DWORD got = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 20));
    const BOOL ok = ::ReadFile(state_->input, buffer.data(), size, &got, nullptr);
    const std::lock_guard lock(state_->mutex);
    state_->reader.close();
    state_->left.notify_all();
    // A pipe whose writer has gone fails with ERROR_BROKEN_PIPE: its end.
    if (state_->interrupted || !ok) return 0;
    return got;
}

void InputSource::interrupt() {
    std::unique_lock lock(state_->mutex);
    state_->interrupted = true;
    while (state_->reader.valid()) {
        ::CancelSynchronousIo(state_->reader.get());
        state_->left.wait_for(lock, std::chrono::milliseconds(10));
    }
}

}  // namespace lumenrift::platform

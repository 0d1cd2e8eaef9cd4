#include "platform/input_source.hpp"

#include "unique_handle.hpp"

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lumenrift::platform {

namespace {

// How often a pipe is looked at while it is empty: anonymous pipes, which a
// launcher gives us, can neither be waited on nor read without blocking.
constexpr DWORD pipe_look_ms = 20;

}  // namespace

// A pipe is read only when it holds bytes, so a read never blocks and the
// wait between looks ends on the interruption's event. A console is waited
// on together with that event; its read (which waits for a whole line) is
// ended with CancelSynchronousIo on the reading thread, again until that
// thread has left it or a second has passed. A file is read as it is.
struct InputSource::State {
    HANDLE input = INVALID_HANDLE_VALUE;
    DWORD type = FILE_TYPE_UNKNOWN;
    windows::UniqueHandle interrupted_event;
    std::mutex mutex;
    std::condition_variable left;
    bool interrupted = false;      // guarded by mutex
    windows::UniqueHandle reader;  // the thread inside a console read; guarded by mutex
};

InputSource::InputSource(std::FILE* input) : state_(std::make_unique<State>()) {
    if (input) state_->input = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    if (state_->input != INVALID_HANDLE_VALUE && state_->input != nullptr) state_->type = ::GetFileType(state_->input);
    state_->interrupted_event = windows::UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

InputSource::~InputSource() = default;

std::size_t InputSource::read(std::span<char> buffer) {
    auto& state = *state_;
    if (state.input == INVALID_HANDLE_VALUE || state.input == nullptr || !state.interrupted_event.valid()) return 0;
    auto size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 20));
    if (state.type == FILE_TYPE_PIPE) {
        for (;;) {
            DWORD available = 0;
            if (!::PeekNamedPipe(state.input, nullptr, 0, nullptr, &available, nullptr)) {
                // The writer has gone and nothing is left: the end. Any other
                // failure: a pipe that cannot be looked at, read as it is.
                if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
                break;
            }
            if (available > 0) {
                size = std::min(size, available);
                break;
            }
            if (::WaitForSingleObject(state.interrupted_event.get(), pipe_look_ms) == WAIT_OBJECT_0) return 0;
        }
    } else if (state.type == FILE_TYPE_CHAR) {
        const HANDLE waited[] = {state.input, state.interrupted_event.get()};
        if (::WaitForMultipleObjects(2, waited, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
    }
    {
        const std::lock_guard lock(state.mutex);
        if (state.interrupted) return 0;
        HANDLE self = nullptr;
        if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self, 0, FALSE,
                               DUPLICATE_SAME_ACCESS))
            return 0;
        state.reader = windows::UniqueHandle(self);
    }
    DWORD got = 0;
    const BOOL ok = ::ReadFile(state.input, buffer.data(), size, &got, nullptr);
    const std::lock_guard lock(state.mutex);
    state.reader.close();
    state.left.notify_all();
    // A pipe whose writer has gone fails with ERROR_BROKEN_PIPE: its end.
    if (state.interrupted || !ok) return 0;
    return got;
}

void InputSource::interrupt() {
    auto& state = *state_;
    std::unique_lock lock(state.mutex);
    state.interrupted = true;
    if (state.interrupted_event.valid()) ::SetEvent(state.interrupted_event.get());
    // A read that waits here is a console's, or a pipe's that could not be
    // looked at; the thread may also be just about to enter it, so the
    // cancellation is repeated until it has left.
    while (state.reader.valid()) {
        ::CancelSynchronousIo(state.reader.get());
        state.left.wait_for(lock, std::chrono::milliseconds(10));
    }
}

}  // namespace lumenrift::platform

#include "platform/input_source.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace lumenrift::platform {

// A read waits in poll() on the input and on a pipe of our own, which
// interrupt() makes readable.
struct InputSource::State {
    int input = -1;
    int wake_read = -1;
    int wake_write = -1;
};

InputSource::InputSource(std::FILE* input) : state_(std::make_unique<State>()) {
    state_->input = input ? fileno(input) : -1;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) {
        state_->wake_read = ends[0];
        state_->wake_write = ends[1];
    }
}

InputSource::~InputSource() {
    if (state_->wake_read >= 0) close(state_->wake_read);
    if (state_->wake_write >= 0) close(state_->wake_write);
}

std::size_t InputSource::read(std::span<char> buffer) {
    // Without its pipe a read could not be interrupted: no input then.
    if (state_->input < 0 || state_->wake_read < 0) return 0;
    for (;;) {
        pollfd watched[2] = {{state_->input, POLLIN, 0}, {state_->wake_read, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (watched[1].revents != 0) return 0;
        const ssize_t got = ::read(state_->input, buffer.data(), buffer.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR && errno != EAGAIN) return 0;
    }
}

void InputSource::interrupt() {
    // The byte stays in the pipe: every later read sees it too, and a read
    // that waits in poll() returns at once.
    const char byte = 1;
    while (state_->wake_write >= 0 && write(state_->wake_write, &byte, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace lumenrift::platform

#pragma once
// Standard input for a thread that reads it in blocking calls, with a way
// for another thread to end a read that waits, so that the reading thread
// can be joined at the end of a command however the input stands.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <span>

namespace lumenrift::platform {

class InputSource {
public:
    // Reads the file beneath `input` directly, without its buffer (nothing
    // may have been read through it before).
    explicit InputSource(std::FILE* input);
    ~InputSource();
    InputSource(const InputSource&) = delete;
    InputSource& operator=(const InputSource&) = delete;

    // The bytes read into `buffer`, waiting for at least one; 0 at the end of
    // input, on a failure, or once interrupted.
    std::size_t read(std::span<char> buffer);
    // Ends a read that waits, and makes every later one return 0. Any thread;
    // returns once no read waits any more.
    void interrupt();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lumenrift::platform

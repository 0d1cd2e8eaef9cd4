#pragma once

#include <cstdio>
#include <string_view>

namespace lumenrift::testing {

// A pipe of the system whose read end is a C stream, as standard input is
// when a launcher feeds the agent. Bytes pass unchanged.
class StreamPipe {
public:
    StreamPipe();  // throws when the system gives no pipe
    StreamPipe(const StreamPipe&) = delete;
    StreamPipe& operator=(const StreamPipe&) = delete;
    ~StreamPipe();

    std::FILE* read_end() const { return read_end_; }
    // Whether all bytes went in.
    bool write(std::string_view bytes);
    // The reader sees the end of the input.
    void close_write();

private:
    std::FILE* read_end_ = nullptr;
    int write_end_ = -1;
};

}  // namespace lumenrift::testing

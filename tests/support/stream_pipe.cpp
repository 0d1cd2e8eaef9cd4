/*
 * Wraps a system pipe so that raw bytes written at one end can be read from a C stream at the
 * other. A few small functions hide the differences between the Windows and POSIX calls, and the
 * class builds on them. The stream owns the read descriptor, while the write end stays a plain
 * descriptor, set to -1 once closed.
 */
#include "support/stream_pipe.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <stdexcept>

namespace lumenrift::testing {

namespace {

#ifdef _WIN32
// Binary mode, here and in the stream, keeps Windows from translating line ends.
int make_pipe(int ends[2]) { return ::_pipe(ends, 64 * 1024, _O_BINARY | _O_NOINHERIT); }
std::FILE* as_stream(int fd) { return ::_fdopen(fd, "rb"); }
int write_some(int fd, std::string_view bytes) { return ::_write(fd, bytes.data(), static_cast<unsigned>(bytes.size())); }
void close_end(int fd) { ::_close(fd); }
#else
int make_pipe(int ends[2]) { return ::pipe(ends); }
std::FILE* as_stream(int fd) { return ::fdopen(fd, "r"); }
int write_some(int fd, std::string_view bytes) { return static_cast<int>(::write(fd, bytes.data(), bytes.size())); }
void close_end(int fd) { ::close(fd); }
#endif

}  // namespace

StreamPipe::StreamPipe() {
    int ends[2];
    if (make_pipe(ends) != 0) throw std::runtime_error("no pipe");
    read_end_ = as_stream(ends[0]);
    write_end_ = ends[1];
    if (read_end_ == nullptr) {
        // No destructor runs after a constructor throws, so both ends are closed here.
        close_end(ends[0]);
        close_end(ends[1]);
        throw std::runtime_error("no stream for the pipe");
    }
}

StreamPipe::~StreamPipe() {
    close_write();
    std::fclose(read_end_);
}

bool StreamPipe::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const int n = write_some(write_end_, bytes);
        if (n <= 0) return false;
        // A write may be partial: after 3 of 5 bytes, the last 2 go in the next round.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void StreamPipe::close_write() {
    if (write_end_ == -1) return;
    close_end(write_end_);
    write_end_ = -1;
}

}  // namespace lumenrift::testing

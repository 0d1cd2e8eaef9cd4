#include "platform/platform.hpp"

#include <csignal>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

namespace lumenrift::platform {

std::string_view platform_name() { return "linux"; }

void prepare_process() {
    // A standard stream that was closed when we started would be reused by
    // the next file we open, and event lines would land in a state file.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            const int null_fd = ::open("/dev/null", O_RDWR);
            if (null_fd >= 0 && null_fd != fd) {
                ::dup2(null_fd, fd);
                ::close(null_fd);
            }
        }
    }
    // Writes to a closed pipe must fail with EPIPE instead of ending us.
    std::signal(SIGPIPE, SIG_IGN);
#if defined(__GLIBC__)
    // Every relay message and local read is a 32 KiB buffer made on one
    // thread and freed on another. By default the allocator hands the top of
    // its heap back to the system as soon as 128 KiB of it are free, and the
    // next burst faults the same pages in again (zeroed by the kernel): at
    // full speed that cost more than the copying. Up to 8 MiB of free heap,
    // the size of one player's queue towards its local server, stays ours.
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
#endif
}

}  // namespace lumenrift::platform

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
    // Relay messages and local reads come in 32 KiB buffers, many at once
    // under load and few when idle. By default the allocator hands the top of
    // its heap back to the system as soon as 128 KiB of it are free, and the
    // next burst faults the same pages in again (zeroed by the kernel): at
    // full speed that cost more than the copying. Up to 8 MiB of free heap,
    // the size of one player's queue towards its local server, stays ours.
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
    // Each thread that allocates would be given an arena of its own, up to
    // eight per processor, and each keeps a few hundred KiB: the pool for
    // blocking work alone, a request now and then on each of its threads,
    // held megabytes while the agent idled. Two arenas serve the worker
    // threads; the rest allocate rarely.
    mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace lumenrift::platform

#include "platform/platform.hpp"

#include <csignal>
#include <fcntl.h>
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
}

}  // namespace lumenrift::platform

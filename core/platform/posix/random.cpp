/*
 * Fills buffers with random bytes from the kernel, trying getrandom first and /dev/urandom if that
 * fails. Callers get no status to check: either the whole buffer is filled or the process ends.
 */
#include "platform/platform.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace lumenrift::platform {

namespace {

bool from_getrandom(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

// Starts again from the beginning of the buffer, whatever getrandom had filled. End of file or a
// read error leaves it short, which the final comparison turns into failure.
bool from_urandom(std::span<std::uint8_t> out) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return filled == out.size();
}

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
    if (from_getrandom(out) || from_urandom(out)) return;
    std::fputs("The system cannot supply random numbers.\n", stderr);
    std::_Exit(1);
}

}  // namespace lumenrift::platform

/*
 * Builds the whole line before taking the lock, so threads wait for each other only during write
 * and flush.
 */
#include "log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace lumenrift::devstack {

void log_line(std::string_view line) {
    static std::mutex mutex;
    std::string text = "devstack: ";
    text.append(line);
    text += '\n';
    const std::lock_guard lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace lumenrift::devstack

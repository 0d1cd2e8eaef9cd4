/*
 * Opens a file for reading at construction, hands out its remaining bytes on request and closes it
 * at destruction, with one implementation for Windows and one for POSIX. Both keep -1 as the mark
 * of a failed open, so reading and closing can share the same test.
 */
#include "support/held_open_file.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace lumenrift::testing {

#ifdef _WIN32

HeldOpenFile::HeldOpenFile(const std::filesystem::path& path) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    handle_ = reinterpret_cast<std::intptr_t>(file);  // INVALID_HANDLE_VALUE is -1
}

HeldOpenFile::~HeldOpenFile() {
    if (is_open()) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::string HeldOpenFile::read_rest() {
    std::string content;
    char buffer[4096];
    DWORD n = 0;
    // A successful read of zero bytes is the end of the file.
    while (is_open() && ::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, sizeof buffer, &n, nullptr) && n > 0)
        content.append(buffer, n);
    return content;
}

#else

HeldOpenFile::HeldOpenFile(const std::filesystem::path& path) : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

HeldOpenFile::~HeldOpenFile() {
    if (is_open()) ::close(static_cast<int>(handle_));
}

std::string HeldOpenFile::read_rest() {
    std::string content;
    char buffer[4096];
    ssize_t n = 0;
    // A file of 10000 bytes arrives as 4096, 4096 and 1808, then 0 ends the loop.
    while (is_open() && (n = ::read(static_cast<int>(handle_), buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<std::size_t>(n));
    return content;
}

#endif

}  // namespace lumenrift::testing

/*
 * Reads and writes whole files through POSIX descriptors and reports failures as values, not
 * exceptions. Reading takes regular files only and enforces a size limit both before and during
 * the read. There are two ways of writing: write_and_replace fills a temporary file, syncs it and
 * renames it over the target, while write_whole_file truncates and rewrites the path directly.
 * Both share write_all for partial writes, and FileDescriptor closes the descriptor on every
 * return path.
 */
#include "platform/platform.hpp"
#include "platform/posix/system_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenrift::platform {

namespace {

using posix::error_text;

// Files we create may hold secrets: owner only.
constexpr mode_t owner_only = S_IRUSR | S_IWUSR;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Resetting to -1 makes a second call harmless, so the destructor can run after an explicit
    // close without closing a number that has been reused.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Returns 0 or the errno of the failed write.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // write() may accept fewer bytes than offered, so each round continues behind what has
        // been taken.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

void sync_folder_of(const std::filesystem::path& target) {
    // A bare file name has no parent path; its folder is the current one.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The rename has happened; making it durable is best effort.
    if (dir.valid()) ::fsync(dir.get());
}

}  // namespace

ReadOutcome read_file(const std::filesystem::path& path, std::size_t limit) {
    ReadOutcome outcome;
    // Bytes read so far are dropped, so a failed outcome never carries partial content.
    auto failed = [&](ReadError kind, int error) {
        outcome.bytes.clear();
        outcome.error = kind;
        outcome.message = error_text(error);
        return std::move(outcome);
    };
    // Non-blocking, so that a pipe or device where a state file should be
    // cannot hang us; only regular files are read.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return failed(errno == ENOENT ? ReadError::not_found : ReadError::other, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failed(ReadError::other, errno);
    if (S_ISDIR(info.st_mode)) return failed(ReadError::other, EISDIR);
    if (!S_ISREG(info.st_mode)) return failed(ReadError::other, EINVAL);
    if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > limit) return failed(ReadError::too_large, EFBIG);

    // One spare byte lets the end of an unchanged file show without growing the buffer: 100 bytes
    // get a buffer of 101, the first read can fill 100 and the next returns 0.
    outcome.bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == outcome.bytes.size()) {
            // The file grew while we read it (or reports no size, like a pipe).
            if (outcome.bytes.size() > limit) return failed(ReadError::too_large, EFBIG);
            // Growth stops at limit + 1, enough to tell "exactly at the limit" from "over it".
            // With a limit of 4096 and a reported size of 0, the buffer goes from 1 to 4097 bytes.
            outcome.bytes.resize(std::min(limit + 1, outcome.bytes.size() * 2 + 4096));
        }
        const ssize_t n = ::read(fd.get(), outcome.bytes.data() + filled, outcome.bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(ReadError::other, errno);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > limit) return failed(ReadError::too_large, EFBIG);
    outcome.bytes.resize(filled);
    return outcome;
}

Status write_and_replace(const std::filesystem::path& temp, const std::filesystem::path& target,
                         std::span<const std::uint8_t> bytes) {
    FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, owner_only));
    int error = fd.valid() ? 0 : errno;
    if (error == 0) error = write_all(fd.get(), bytes);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    fd.close();
    if (error != 0) {
        ::unlink(temp.c_str());
        return fail(error_text(error));
    }
    sync_folder_of(target);
    return {};
}

Status write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, owner_only));
    if (!fd.valid()) return fail(error_text(errno));
    if (const int error = write_all(fd.get(), bytes); error != 0) return fail(error_text(error));
    return {};
}

}  // namespace lumenrift::platform

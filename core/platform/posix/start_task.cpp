// On Linux the agent starts with the user's session through a systemd user
// unit; systemctl is looked up on PATH and inherits our standard streams, so
// the user sees what it says.

#include "platform/platform.hpp"
#include "platform/posix/places.hpp"
#include "platform/posix/system_error.hpp"

#include <cerrno>
#include <climits>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace lumenrift::platform {

namespace {

constexpr const char* task_program = "systemctl";
constexpr const char* unit_name = "lumenrift-agent.service";

// The per-user folder where systemd looks for units, so installing the agent needs no root rights.
Result<std::filesystem::path> unit_path() {
    auto folder = posix::xdg_folder("XDG_CONFIG_HOME", ".config");
    if (!folder) return fail("No home folder found for the systemd user unit.");
    return *folder / "systemd" / "user" / unit_name;
}

// A word in double quotes as systemd reads it: backslash escapes, and
// doubled % and $ so that nothing in a path is expanded.
std::string systemd_quoted(const std::string& word) {
    // For example, the folder /srv/50%/a"b is written as "/srv/50%%/a\"b".
    std::string out = "\"";
    for (const char c : word) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '%': out += "%%"; break;
            case '$': out += "$$"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// Starts the program with these arguments and waits for it.
Status run_checked(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{task_program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings in words, which must neither change nor go away until the
    // program has been spawned.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself instead of setting errno, and it searches PATH
    // for the program.
    if (const int error = ::posix_spawnp(&pid, task_program, nullptr, nullptr, argv.data(), environ); error != 0)
        return fail(posix::error_text(error));
    int status = 0;
    // A signal can interrupt the wait; trying again makes sure the child is reaped and status is
    // filled in.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(posix::error_text(errno));
    }
    // Being ended by a signal counts as failure, just like a non-zero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(std::string("\"") + task_program + "\" failed");
    return {};
}

// WantedBy is what "enable" acts on: it hooks the unit into the user's default target. Both paths
// are quoted, so spaces do not split them into several arguments.
std::string start_task_unit_text(const std::filesystem::path& executable, const std::string& data_folder) {
    return "[Unit]\n"
           "Description=Lumenrift agent: makes this computer's game servers reachable\n"
           "\n"
           "[Service]\n"
           "ExecStart=" + systemd_quoted(executable.string()) + " run --data " + systemd_quoted(data_folder) + "\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

}  // namespace

Result<std::filesystem::path> current_executable() {
    std::vector<char> buffer(PATH_MAX + 1);
    // readlink adds no terminating zero, so the path is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n < 0) return fail(posix::error_text(errno));
    return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

// Writes the unit, has systemd reload its units, then enables this one; the reload has to come
// before systemd can be relied on to know the new text. Running it again overwrites the earlier
// unit. Nothing is started here: that is left to start_start_task.
Status create_start_task(const std::filesystem::path& executable, const std::string& data_folder) {
    auto path = unit_path();
    if (!path) return path.failure();
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return fail(ec.message());
    const std::string text = start_task_unit_text(executable, data_folder);
    if (auto written = write_whole_file(*path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        !written)
        return written;
    if (auto reloaded = run_checked({"--user", "daemon-reload"}); !reloaded) return reloaded;
    return run_checked({"--user", "enable", unit_name});
}

Status start_start_task() { return run_checked({"--user", "start", unit_name}); }

// The result is dropped, so a caller cannot tell whether the unit was stopped.
void end_start_task() { (void)run_checked({"--user", "stop", unit_name}); }

// Disabling comes first, while the unit file is still there for systemctl to read; if it fails,
// the file is kept. The final reload makes systemd forget the removed unit.
Status delete_start_task() {
    if (auto disabled = run_checked({"--user", "disable", unit_name}); !disabled) return disabled;
    auto path = unit_path();
    if (!path) return path.failure();
    std::error_code ec;
    // A file that is already gone is not an error: remove then returns false and leaves ec clear.
    std::filesystem::remove(*path, ec);
    if (ec) return fail(ec.message());
    return run_checked({"--user", "daemon-reload"});
}

std::string_view start_task_started_line() { return "The agent now starts when you sign in, and has been started."; }

}  // namespace lumenrift::platform

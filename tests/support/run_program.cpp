/*
 * Runs a child process with its three standard streams on pipes and collects what it prints. One
 * poll loop feeds the input and drains both outputs together, so that a full pipe in one direction
 * does not stall the others. The loop normally ends when both outputs reach end of file, or else
 * at the time limit. The child is then reaped and its error output searched for sanitizer reports.
 */
#include "support/run_program.hpp"
#include "support/spawn_lists.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace lumenrift::testing {

namespace {

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec keeps these descriptors out of the child; the copies dup2 makes there lack
        // the flag, so its standard streams survive the exec.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        read_end = fds[0];
        write_end = fds[1];
    }
};

// The -1 makes a second call harmless, and poll skips negative descriptors, so a closed pipe can
// keep its slot in the array.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const ProgramOptions& options) {
    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read_end, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write_end, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write_end, STDERR_FILENO);

    // Both lists are named objects because posix_spawn gets pointers into their strings, which
    // must live through the call.
    SpawnList argv(argument_list(program, args));
    SpawnList envp(environment_list(options.environment));

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copies of the write ends still open, its reads would never see end of
    // file.
    close_fd(in.read_end);
    close_fd(out.write_end);
    close_fd(err.write_end);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);

    ::signal(SIGPIPE, SIG_IGN);
    std::size_t input_written = 0;
    if (options.input.empty()) close_fd(in.write_end);
    else ::fcntl(in.write_end, F_SETFL, O_NONBLOCK);

    ProgramRun run;
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    bool killed = false;
    while (out.read_end >= 0 || err.read_end >= 0) {
        std::array<pollfd, 3> fds{pollfd{out.read_end, POLLIN, 0}, pollfd{err.read_end, POLLIN, 0},
                                  pollfd{in.write_end, POLLOUT, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out.read_end : err.read_end;
            // A hang-up counts as readable: output left in the pipe is still read first, and the
            // read that returns 0 closes this end.
            if (fd < 0 || !(fds[static_cast<std::size_t>(i)].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            else
                close_fd(fd);
        }
        if (in.write_end >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(in.write_end, options.input.data() + input_written, options.input.size() - input_written);
            if (n > 0) input_written += static_cast<std::size_t>(n);
            // If a write takes 65536 of 100000 bytes, the next one starts at offset 65536. A child
            // that closed its input early makes the write fail, which ends the feeding but not the
            // run.
            if (n < 0 || input_written == options.input.size()) close_fd(in.write_end);
        }
    }
    close_fd(in.write_end);
    close_fd(out.read_end);
    close_fd(err.read_end);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_status = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    expect_no_sanitizer_report(program, run.err);
    return run;
}

}  // namespace lumenrift::testing

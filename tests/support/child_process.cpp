/*
 * Starts a program with its output on two pipes and gathers that output in the background while
 * the caller goes on. The constructor spawns the program and one reader thread for each pipe; the
 * readers append to strings in a shared state, and callers look at these under its mutex or sleep
 * on its condition variable until some text turns up. The exit status is collected by polling,
 * apart from the readers. Destruction ends the program first and joins the readers after, since
 * they run until their pipes close.
 */
#include "support/child_process.hpp"
#include "support/spawn_lists.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace lumenrift::testing {

// Each reader thread holds a shared pointer to this. The mutex guards the output strings and the
// exit fields; `input` is used without it, so writing and closing the input belong on one thread.
struct ChildProcess::State {
    std::string program;
    pid_t pid = -1;
    std::mutex mutex;
    std::condition_variable changed;
    std::string out;
    std::string err;
    bool exited = false;
    int status = 0;
    int input = -1;  // our end of the program's standard input
    std::thread readers[2];
};


ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& environment, Input input)
    : state_(std::make_shared<State>()) {
    state_->program = program;
    int out[2], err[2], in[2] = {-1, -1};
    // Close-on-exec keeps the original descriptors out of the program, while the copies made by
    // dup2 below stay open in it. If it inherited the write end of its own input, it would never
    // see that input end.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (input == Input::piped) {
        if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // A program that has stopped reading must fail the write, not end the test.
        std::signal(SIGPIPE, SIG_IGN);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input == Input::piped)
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    SpawnList argv(argument_list(program, args));
    SpawnList envp(environment_list(environment));
    const int spawned = ::posix_spawn(&state_->pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // With our copy of the read end gone, a write fails once no process reads the pipe.
    if (in[0] >= 0) ::close(in[0]);
    state_->input = in[1];
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + program);
    }
    const auto read_all = [](int fd, std::shared_ptr<State> state, bool is_out) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            // Locked only after the read returns, so a silent program doesn't block callers of
            // out() and err().
            const std::lock_guard lock(state->mutex);
            (is_out ? state->out : state->err).append(buffer, static_cast<std::size_t>(n));
            state->changed.notify_all();
        }
        ::close(fd);
    };
    state_->readers[0] = std::thread(read_all, out[0], state_, true);
    state_->readers[1] = std::thread(read_all, err[0], state_, false);
}

ChildProcess::~ChildProcess() {
    close_input();
    if (!wait(std::chrono::milliseconds(0))) {
        ::kill(state_->pid, SIGKILL);
        wait(std::chrono::seconds(20));
    }
    for (auto& reader : state_->readers) {
        if (reader.joinable()) reader.join();
    }
    expect_no_sanitizer_report(state_->program, state_->err);
}

bool ChildProcess::wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    // The search covers everything collected so far, so text that came earlier, or was split over
    // two reads, is found too.
    return state_->changed.wait_for(lock, limit, [&] { return state_->out.find(text) != std::string::npos; });
}

std::string ChildProcess::out() const {
    const std::lock_guard lock(state_->mutex);
    return state_->out;
}

std::string ChildProcess::err() const {
    const std::lock_guard lock(state_->mutex);
    return state_->err;
}

void ChildProcess::signal(int number) { ::kill(state_->pid, number); }

bool ChildProcess::write_input(const std::string& text) {
    std::size_t written = 0;
    while (state_->input >= 0 && written < text.size()) {
        // A pipe may take only part of the text: if 4096 of 5000 bytes go through, the next round
        // sends the other 904.
        const ssize_t n = ::write(state_->input, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return state_->input >= 0;
}

void ChildProcess::close_input() {
    if (state_->input >= 0) ::close(std::exchange(state_->input, -1));
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            const std::lock_guard lock(state_->mutex);
            // An exit with status 3 gives 3; death by a signal gives nullopt, as a timeout does.
            if (state_->exited) return WIFEXITED(state_->status) ? std::optional<int>(WEXITSTATUS(state_->status)) : std::nullopt;
        }
        int status = 0;
        // A child can be reaped only once, so the status is stored for later calls. With a limit
        // of 0 this still checks once.
        if (::waitpid(state_->pid, &status, WNOHANG) == state_->pid) {
            const std::lock_guard lock(state_->mutex);
            state_->exited = true;
            state_->status = status;
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace lumenrift::testing

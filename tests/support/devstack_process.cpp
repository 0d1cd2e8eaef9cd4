/*
 * Starts a program with its standard output on a pipe, reads one line of JSON from it and keeps
 * the parsed object for the accessors to draw on. The constructor returns only once that line has
 * parsed, so a finished object has a live child behind it. The destructor ends the child and turns
 * an unclean exit into a test failure.
 */
#include "support/devstack_process.hpp"
#include "support/spawn_lists.hpp"

#include "json/layout.hpp"
#include "json/read.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace lumenrift::testing {

DevstackProcess::DevstackProcess(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& log) {
    int out[2];
    // Both ends close on exec, while the copy made by dup2 stays open as the child's standard
    // output.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (!log.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    SpawnList argv(argument_list(program, args));
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's write end goes next: while it stayed open, a child that died early would give
    // no end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + program);
    }
    // The first line comes as soon as everything listens.
    std::string line;
    char c = 0;
    // Reading single bytes takes nothing past the newline. A timeout or end of file leaves a
    // partial line for the parser to judge.
    while (line.find('\n') == std::string::npos) {
        pollfd wait{out[0], POLLIN, 0};
        if (::poll(&wait, 1, 20000) <= 0 || ::read(out[0], &c, 1) != 1) break;
        line += c;
    }
    ::close(out[0]);
    auto object = json::parse_object(line);
    if (!object) {
        // The destructor will not run: stop the child here.
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the devstack printed no address line: " + line);
    }
    addresses_ = std::move(*object);
}

DevstackProcess::~DevstackProcess() {
    // kill with -1 would signal every process the user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // It stops cleanly on SIGTERM; anything else is a fault it ran into,
        // reported on the test's own standard error.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ADD_FAILURE() << "lumenrift-devstack did not stop cleanly (wait status " << status << ")";
    }
}

std::uint16_t DevstackProcess::service_port() const {
    const std::string website(*json::string_member(addresses_, "website"));
    return static_cast<std::uint16_t>(std::stoi(website.substr(website.rfind(':') + 1)));
}

std::map<std::string, std::string> DevstackProcess::agent_environment() const {
    return {{"LUMENRIFT_SERVICE_URL", std::string(*json::string_member(addresses_, "service"))},
            {"LUMENRIFT_WEBSITE_HOST", std::string(*json::string_member(addresses_, "website"))},
            {"LUMENRIFT_REGIONS", json::to_compact(*json::object_member(addresses_, "regions"))}};
}

}  // namespace lumenrift::testing

#include "platform/platform.hpp"
#include "platform/web_address.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace lumenrift::platform {

namespace {

// Starts `program url` in its own grandchild so that we neither wait for the
// browser nor leave a zombie behind; its output goes nowhere.
void spawn_detached(const std::string& program, const std::string& url) {
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
    const pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
        if (::fork() == 0) {
            const int null_fd = ::open("/dev/null", O_RDWR);
            if (null_fd >= 0) {
                ::dup2(null_fd, STDIN_FILENO);
                ::dup2(null_fd, STDOUT_FILENO);
                ::dup2(null_fd, STDERR_FILENO);
            }
            ::setsid();
            ::execvp(argv[0], argv);
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

void open_web_page(std::string_view url, const std::optional<std::string>& program) {
    // An address from outside must never be able to start a program.
    if (!is_web_address(url)) return;
    spawn_detached(program.value_or("xdg-open"), std::string(url));
}

}  // namespace lumenrift::platform

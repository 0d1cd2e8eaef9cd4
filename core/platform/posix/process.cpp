#include "platform/platform.hpp"

#include <csignal>

namespace lumenrift::platform {

void prepare_process() {
    // Writes to a closed pipe must fail with EPIPE instead of ending us.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace lumenrift::platform

#pragma once

#include <span>
#include <string>

namespace lumenrift::cli {

// Runs the one command that `args` (program name excluded) names and returns
// the process exit status: 0 on success, 1 on failure.
int run_command_line(std::span<const std::string> args);

}  // namespace lumenrift::cli

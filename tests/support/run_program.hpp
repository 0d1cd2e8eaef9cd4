#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumenrift::testing {

struct ProgramRun {
    int exit_status = -1;  // -1 when it was killed or did not exit normally
    std::string out;
    std::string err;
};

struct ProgramOptions {
    // The whole environment of the child; nothing is inherited.
    std::map<std::string, std::string> environment;
    std::string input;  // written to standard input, which is then closed
    std::chrono::milliseconds limit{20000};
};

// Runs `program` with `args` and waits for it (killing it past the limit).
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const ProgramOptions& options);

}  // namespace lumenrift::testing

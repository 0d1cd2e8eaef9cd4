#pragma once

#include "support/child_process.hpp"
#include "support/run_program.hpp"
#include "support/temp_folder.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumenrift::testing {

// A user of the built agent: a home folder of its own and an environment
// with nothing inherited, so that each run sees only what the test gives it.
class AgentUser {
public:
    AgentUser();

    const TempFolder& home() const { return home_; }
    std::string folder(const std::string& name) const { return (home_ / name).string(); }
    // The environment every run gets; tests add to it.
    std::map<std::string, std::string> environment;

    ProgramRun run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {}) const;
    // The same in the background, for commands that run until stopped (or
    // that a launcher talks to over standard input).
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args,
                                        const std::map<std::string, std::string>& extra = {},
                                        ChildProcess::Input input = ChildProcess::Input::empty) const;
    // The same, but as a user whose system names no home folder.
    ProgramRun run_without_home(const std::vector<std::string>& args) const;

private:
    TempFolder home_;
};

// The public port in the console's "[name] Online at 127.0.0.1:<port>"; 0 when absent.
std::uint16_t online_port(const std::string& out, const std::string& name);

}  // namespace lumenrift::testing

/*
 * Launches the built agent binary with an environment that starts as PATH plus home and XDG
 * folders inside one temporary folder. The foreground and background launches each work on a copy
 * of that map, so what a single run adds never reaches the next, while a test's edits to the
 * public map reach each later run. The console parser at the end turns the agent's output into a
 * port number.
 */
#include "e2e/agent_user.hpp"

#include <regex>

namespace lumenrift::testing {

AgentUser::AgentUser() {
    environment = {{"PATH", "/usr/bin:/bin"},
                   {"HOME", home_.path().string()},
                   {"XDG_CONFIG_HOME", (home_ / "config").string()},
                   {"XDG_DATA_HOME", (home_ / "share").string()}};
}

ProgramRun AgentUser::run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra) const {
    ProgramOptions options;
    options.environment = environment;
    // Assigning through the index lets a run's own value replace one already in the map; an insert
    // would keep the old one.
    for (const auto& [name, value] : extra) options.environment[name] = value;
    return run_program(LUMENRIFT_AGENT_PATH, args, options);
}

std::unique_ptr<ChildProcess> AgentUser::start(const std::vector<std::string>& args,
                                               const std::map<std::string, std::string>& extra,
                                               ChildProcess::Input input) const {
    auto environment_of_run = environment;
    for (const auto& [name, value] : extra) environment_of_run[name] = value;
    return std::make_unique<ChildProcess>(LUMENRIFT_AGENT_PATH, args, environment_of_run, input);
}

ProgramRun AgentUser::run_without_home(const std::vector<std::string>& args) const {
    ProgramOptions options;
    options.environment = environment;
    // The XDG variables go too, since either would still name a place under the temporary home.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) options.environment.erase(name);
    return run_program(LUMENRIFT_AGENT_PATH, args, options);
}

std::uint16_t online_port(const std::string& out, const std::string& name) {
    std::smatch match;
    // The newline is part of the match, so a port that is still being written does not count. The
    // name goes into the pattern as it is and must hold no regex operators.
    if (!std::regex_search(out, match, std::regex("\\[" + name + "\\] Online at 127\\.0\\.0\\.1:(\\d+)\n"))) return 0;
    return static_cast<std::uint16_t>(std::stoi(match[1]));
}

}  // namespace lumenrift::testing

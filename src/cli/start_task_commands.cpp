/*
 * Sets up or takes away the agent's start task, one platform call after another. Installing makes
 * sure a key is stored, then finds the current executable, creates the task and starts it, and
 * returns the first failure met. Removing ends the task before deleting it.
 */
#include "cli/start_task_commands.hpp"

#include "cloud/link_computer.hpp"
#include "identity/agent_key.hpp"
#include "platform/platform.hpp"
#include "share/event_stream.hpp"

namespace lumenrift::cli {

Status install_start_task(const std::filesystem::path& data_folder) {
    if (!identity::load_agent_key(data_folder)) {
        if (auto linked = cloud::link_computer(data_folder); !linked) return linked.failure();
    }
    auto executable = platform::current_executable();
    if (!executable) return executable.failure();
    if (auto created = platform::create_start_task(*executable, platform::path_to_utf8(data_folder)); !created)
        return created;
    if (auto started = platform::start_start_task(); !started) return started;
    share::write_stdout_line(platform::start_task_started_line());
    return {};
}

Status uninstall_start_task() {
    // The outcome of ending the task is not looked at; deleting it alone decides the result.
    platform::end_start_task();
    if (auto deleted = platform::delete_start_task(); !deleted) return deleted;
    share::write_stdout_line("The agent no longer starts by itself.");
    return {};
}

}  // namespace lumenrift::cli

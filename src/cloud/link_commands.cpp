/*
 * Works on the stored agent key alone: a key that loads means linked, and forgetting it unlinks
 * only this side, so the user is told to remove the agent on the website too.
 */
#include "cloud/link_commands.hpp"

#include "identity/agent_key.hpp"
#include "settings/settings.hpp"
#include "share/event_stream.hpp"

namespace lumenrift::cloud {

Status show_link_status(const std::filesystem::path& data_folder) {
    share::write_stdout_line(identity::load_agent_key(data_folder) ? "Linked." : "Not linked.");
    return {};
}

Status unlink_computer(const std::filesystem::path& data_folder) {
    if (auto forgotten = identity::forget_agent_key(data_folder); !forgotten) return forgotten;
    share::write_stdout_line("Forgotten here. Also remove the agent on " + settings::current().website_host + ".");
    return {};
}

}  // namespace lumenrift::cloud

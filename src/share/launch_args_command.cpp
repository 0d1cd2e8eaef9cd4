#include "share/launch_args_command.hpp"

#include "bedrock/bedrock_endpoint.hpp"
#include "bedrock/geyser_args.hpp"
#include "identity/device_token.hpp"
#include "share/event_stream.hpp"
#include "share/host_event.hpp"
#include "share/tunnel_options.hpp"
#include "state/state_folder.hpp"

namespace lumenrift::share {

Status run_launch_args_command(const std::filesystem::path& data_folder, std::span<const std::string> args) {
    auto options = parse_tunnel_options(args);
    if (!options) return options.failure();
    if (!options->bedrock_port_given) return fail("--bedrock-port <number> is needed");

    // The endpoint is stored under the server's own token, which a first run
    // creates; the folder must be there for it.
    const auto folder = working_folder(data_folder, *options);
    if (auto created = state::make_usable_folder(folder); !created) return created;
    const std::string token = identity::load_device_token(folder);

    const auto endpoint = bedrock::load_bedrock_endpoint(folder, options->server, token);
    auto launch_args = bedrock::geyser_launch_args(*options->udp_port, endpoint);
    if (!launch_args) return launch_args.failure();
    emit_event(event::LaunchArgs{std::move(*launch_args)});
    return {};
}

}  // namespace lumenrift::share

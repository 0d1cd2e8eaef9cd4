#pragma once
// `launch-args`: the Geyser properties a launcher starts a shared server
// with, printed as one event before the server runs.

#include "result.hpp"

#include <filesystem>
#include <span>
#include <string>

namespace lumenrift::share {

// Parses the host-app options (a `--bedrock-port` is required), then emits
// the launch_args event. The data folder exists already.
Status run_launch_args_command(const std::filesystem::path& data_folder, std::span<const std::string> args);

}  // namespace lumenrift::share

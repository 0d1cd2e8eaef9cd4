#pragma once
// `install` and `uninstall`: make the agent start when the user signs in,
// or stop doing that.

#include "result.hpp"

#include <filesystem>

namespace lumenrift::cli {

// Links first when no key is stored. `data_folder` goes into the task as typed.
Status install_start_task(const std::filesystem::path& data_folder);
Status uninstall_start_task();

}  // namespace lumenrift::cli

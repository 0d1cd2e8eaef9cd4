#pragma once
// Internal to the POSIX platform files.

#include <filesystem>
#include <optional>
#include <string>

namespace lumenrift::platform::posix {

// The variable's value, or nothing when it is unset or empty.
std::optional<std::string> environment(const char* name);

// `$variable`, else `$HOME/fallback_under_home`, else nothing.
std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* fallback_under_home);

}  // namespace lumenrift::platform::posix

/*
 * Looks up environment variables and the per-user folders derived from them, and converts between
 * paths and strings. Folder lookup treats an empty variable as unset, so an empty XDG variable
 * falls through to HOME instead of giving an empty path.
 */
#include "platform/platform.hpp"
#include "platform/posix/places.hpp"

#include <cstdlib>

namespace lumenrift::platform {

namespace posix {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* fallback_under_home) {
    if (auto value = environment(variable)) return std::filesystem::path(*value);
    if (auto home = environment("HOME")) return std::filesystem::path(*home) / fallback_under_home;
    return std::nullopt;
}

}  // namespace posix

// Unlike posix::environment, this keeps a variable that is set but empty as an empty string.
std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> user_data_root() { return posix::xdg_folder("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

}  // namespace lumenrift::platform

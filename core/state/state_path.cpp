/*
 * Joins names onto a folder to form state paths; it only builds paths and creates nothing on disk.
 */
#include "state/state_path.hpp"

#include "platform/platform.hpp"

#include <string>

namespace lumenrift::state {

std::filesystem::path state_path(const std::filesystem::path& folder, std::string_view name) {
    return folder / platform::path_from_utf8(name);
}

std::filesystem::path tunnel_folder(const std::filesystem::path& data_folder, std::uint64_t tunnel_id) {
    // Tunnel 42 gives web/42 below the data folder.
    return data_folder / "web" / std::to_string(tunnel_id);
}

std::filesystem::path shared_folder(const std::filesystem::path& data_folder, std::string_view server) {
    return data_folder / "shared" / platform::path_from_utf8(server);
}

}  // namespace lumenrift::state

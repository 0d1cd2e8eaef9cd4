#include "cli/data_folder.hpp"

#include "platform/platform.hpp"

namespace lumenrift::cli {

Status create_data_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // create_directories reports success for an existing file of that name.
    if (!ec && !std::filesystem::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return fail("Cannot use " + platform::path_to_utf8(folder) + ": " + ec.message());
    return {};
}

}  // namespace lumenrift::cli

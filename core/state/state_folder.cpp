/*
 * Makes state folders and turns a std::error_code into a failed Status; make_usable_folder only
 * adds the folder's name to the text from make_folder.
 */
#include "state/state_folder.hpp"

#include "platform/platform.hpp"

#include <system_error>

namespace lumenrift::state {

Status make_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    // A folder that already exists is no error, so repeating the call succeeds.
    std::filesystem::create_directories(folder, ec);
    // create_directories reports success for an existing file of that name.
    if (!ec && !std::filesystem::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return fail(ec.message());
    return {};
}

Status make_usable_folder(const std::filesystem::path& folder) {
    if (auto made = make_folder(folder); !made) return fail("Cannot use " + platform::path_to_utf8(folder) + ": " + made.error());
    return {};
}

}  // namespace lumenrift::state

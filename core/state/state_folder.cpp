#include "state/state_folder.hpp"

#include "platform/platform.hpp"
#include "state/atomic_write.hpp"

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

namespace {

Failure cannot_use(const std::filesystem::path& folder, const std::string& reason) {
    return fail("Cannot use " + platform::path_to_utf8(folder) + ": " + reason);
}

}  // namespace

Status make_usable_folder(const std::filesystem::path& folder) {
    if (auto made = make_folder(folder); !made) return cannot_use(folder, made.error());
    return {};
}

Status check_writable_folder(const std::filesystem::path& folder) {
    const auto probe = temporary_path_for(folder / "write-check");
    if (auto written = whole_file_write(probe, {}); !written) return cannot_use(folder, written.error());
    std::error_code ec;
    std::filesystem::remove(probe, ec);
    if (ec) return cannot_use(folder, ec.message());
    return {};
}

}  // namespace lumenrift::state

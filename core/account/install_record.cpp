/*
 * Returns the stored install record, or makes one from the clock and the presence of a device
 * token file and writes it. A usable record on disk wins over what the folder looks like now, so a
 * token created after the first successful write does not change the answer.
 */
#include "account/install_record.hpp"

#include "json/layout.hpp"
#include "json/read.hpp"
#include "platform/platform.hpp"
#include "state/atomic_write.hpp"
#include "state/state_path.hpp"

#include <boost/json/object.hpp>

#include <algorithm>
#include <system_error>

namespace lumenrift::account {

InstallRecord load_install_record(const std::filesystem::path& data_folder, const Clock& clock) {
    const auto path = state::state_path(data_folder, state::install_record_file);
    const auto file = platform::read_file(path, state::state_file_limit);
    if (file.ok()) {
        const auto object =
            json::parse_object(std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
        if (object) {
            // The flag alone makes a stored record usable. An `installedAt` of -5, or none,
            // becomes 0, while a file without the flag is replaced by a new record.
            if (const auto existing = json::bool_member(*object, "existingInstall"))
                return {std::max<std::int64_t>(0, json::int_member(*object, "installedAt").value_or(0)), *existing};
        }
    }
    // Whoever had a device token before this moment was here before the
    // host-app features came.
    std::error_code ec;
    // With the error code overload a failed check does not throw and counts as no token.
    const bool had_token = std::filesystem::exists(state::state_path(data_folder, state::device_token_file), ec);
    const InstallRecord record{clock(), had_token};
    const boost::json::object object{{"installedAt", record.installed_at}, {"existingInstall", record.existing_install}};
    (void)state::atomic_write(path, json::to_compact(object));
    return record;
}

}  // namespace lumenrift::account

#include "account/account.hpp"

#include "account/app_session_file.hpp"
#include "platform/platform.hpp"
#include "state/atomic_write.hpp"
#include "state/state_path.hpp"

#include <chrono>
#include <system_error>

namespace lumenrift::account {

namespace {

void delete_session_file(const std::filesystem::path& data_folder) {
    std::error_code ignored;
    std::filesystem::remove(state::state_path(data_folder, state::app_session_file), ignored);
}

}  // namespace

SecretProtector system_protector() {
    return {platform::protection_available, platform::protect, platform::unprotect};
}

std::int64_t system_clock_ms() {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return since_epoch.count() < 0 ? 0 : since_epoch.count();
}

AccountState snapshot(const Account& account) {
    const std::lock_guard lock(account.mutex);
    return account.state;
}

void save_session(Account& account) {
    // The file is written under the mutex so that two saves cannot land in
    // the opposite order of the changes they describe.
    const std::lock_guard lock(account.mutex);
    if (!account.state.session) return;
    const auto text = app_session_text(account.state, account.setup.protector);
    const auto path = state::state_path(account.setup.data_folder, state::app_session_file);
    // A session that cannot be protected lives in this process only; an older
    // file must not bring back a session that has since changed.
    if (!text || !state::atomic_write(path, *text)) delete_session_file(account.setup.data_folder);
}

std::optional<std::string> clear_session(Account& account) {
    std::optional<std::string> previous;
    {
        const std::lock_guard lock(account.mutex);
        previous = std::move(account.state.session);
        account.state = AccountState{};
        delete_session_file(account.setup.data_folder);
    }
    return previous;
}

}  // namespace lumenrift::account

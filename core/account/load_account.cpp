#include "account/load_account.hpp"

#include "account/app_session_file.hpp"
#include "account/refresh.hpp"
#include "identity/device_token.hpp"
#include "platform/platform.hpp"
#include "runtime/blocking_pool.hpp"
#include "state/state_path.hpp"

namespace lumenrift::account {

namespace {

struct StoredAccount {
    InstallRecord install;
    std::string device_token;
    AccountState state;
};

// File work and unprotecting, kept off the runtime's threads.
StoredAccount read_stored_account(const AccountSetup& setup) {
    StoredAccount stored;
    // Before the token is loaded: loading creates it, and the record must see
    // whether it was there already.
    stored.install = load_install_record(setup.data_folder, setup.clock);
    stored.device_token = identity::load_device_token(setup.data_folder);
    const auto file =
        platform::read_file(state::state_path(setup.data_folder, state::app_session_file), state::state_file_limit);
    if (file.ok()) {
        stored.state = read_app_session(
            std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()), setup.protector);
    }
    return stored;
}

}  // namespace

boost::asio::awaitable<LoadedAccount> load_account(AccountSetup setup) {
    StoredAccount stored = co_await runtime::run_blocking(*setup.blocking_pool, [&setup] { return read_stored_account(setup); });
    auto account = std::make_shared<Account>(std::move(setup), std::move(stored.device_token));
    account->state = std::move(stored.state);
    co_await refresh(account);
    co_return LoadedAccount{std::move(account), stored.install};
}

}  // namespace lumenrift::account

#pragma once

#include "account/account.hpp"
#include "account/install_record.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace lumenrift::account {

struct LoadedAccount {
    std::shared_ptr<Account> account;
    InstallRecord install;
};

// The install record first, then the data folder's device token, the saved
// session and one refresh. Never fails: missing or damaged files mean no
// session.
boost::asio::awaitable<LoadedAccount> load_account(AccountSetup setup);

}  // namespace lumenrift::account

#pragma once

#include "account/account.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace lumenrift::account {

// Ends the session here at once, tells the service (whose answer does not
// matter: the local sign-out stands), then refreshes.
boost::asio::awaitable<void> sign_out(std::shared_ptr<Account> account);

}  // namespace lumenrift::account

#pragma once
// Signing in through the browser: a proof key, a listener on 127.0.0.1 that
// the service's sign-in page sends the browser back to, and the exchange of
// the one-time code for a session. At most one flow runs per process; a
// second caller joins it.

#include "account/account.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <memory>

namespace lumenrift::account {

// Starts the flow or joins the running one, waits for its end, then refreshes
// the account. The outcome: {"ok":true,"member",...} or {"ok":false,"error"}.
boost::asio::awaitable<boost::json::object> sign_in(std::shared_ptr<Account> account);

// The same in two steps, for a caller that may cancel before its coroutine
// runs: the flow is started (or joined) by the time begin_sign_in returns.
std::shared_ptr<SignInSlot> begin_sign_in(const std::shared_ptr<Account>& account);
boost::asio::awaitable<boost::json::object> finish_sign_in(std::shared_ptr<Account> account,
                                                           std::shared_ptr<SignInSlot> slot);

// The running flow, if any, ends with "cancelled".
void cancel_sign_in(Account& account);

}  // namespace lumenrift::account

/*
 * Clears the session first and passes the cleared value on to the service, which could not
 * otherwise be told which session to end. Without a session the request is skipped and the refresh
 * still runs.
 */
#include "account/sign_out.hpp"

#include "account/account_request.hpp"
#include "account/refresh.hpp"

#include <boost/json/object.hpp>

namespace lumenrift::account {

boost::asio::awaitable<void> sign_out(std::shared_ptr<Account> account) {
    const std::optional<std::string> session = clear_session(*account);
    if (session) {
        // The local sign-out stands whatever the service answers.
        (void)co_await account_request(*account->setup.blocking_pool, account->setup.requests, account->setup.base_url,
                                       "POST", "/api/app/signout", session, boost::json::value(boost::json::object{}));
    }
    co_await refresh(account);
}

}  // namespace lumenrift::account

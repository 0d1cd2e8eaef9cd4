#pragma once
// The last step of a sign-in: the one-time code from the browser and the
// proof key's verifier are traded for a session, which the account keeps.

#include "account/account.hpp"
#include "account/sign_in_slot.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace lumenrift::account {

// Stores the session and what the answer says about the person, saves
// app-session.json, and returns the sign-in's outcome; on any failure, and
// when `slot` was cancelled before the answer was taken in ("cancelled"), the
// account is left as it was.
boost::asio::awaitable<boost::json::object> exchange_sign_in_code(std::shared_ptr<Account> account, SignInSlot& slot,
                                                                  std::string code, std::string verifier);

// {"ok":false,"error":<error>}
boost::json::object sign_in_failure(std::string_view error);

}  // namespace lumenrift::account

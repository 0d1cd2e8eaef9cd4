#pragma once
// app-session.json: the session protected for this user, with the last
// answers that let a short outage of the service pass unnoticed.

#include "account/account.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lumenrift::account {

// The session and status fields the file holds; anything unreadable reads as
// signed out.
AccountState read_app_session(std::string_view text, const SecretProtector& protector);

// The file's compact text, "enc" first; nothing when there is no session or
// it cannot be protected.
std::optional<std::string> app_session_text(const AccountState& state, const SecretProtector& protector);

}  // namespace lumenrift::account

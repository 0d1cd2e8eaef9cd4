#pragma once
// Whether the signed-in person may share a server: a member of the service's
// community by the freshest answer we have, or within the grace the service
// gives installations that predate the host-app features.

#include "account/account.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace lumenrift::account {

inline constexpr std::int64_t last_good_max_age_ms = 604'800'000;  // 7 days
inline constexpr std::chrono::seconds recheck_interval{300};

struct GateResult {
    bool allowed = false;
    std::string reason;  // "ok", "not_in_server", "offline_ok", "signed_out", "session_rejected" or the service's
    friend bool operator==(const GateResult&, const GateResult&) = default;
};

// Pure: the decision for this state at `now` (ms since 1970).
GateResult evaluate_gate(const AccountState& state, std::int64_t now, bool existing_install);

// The same over a snapshot of the account and its clock.
GateResult evaluate_gate(const Account& account, bool existing_install);

}  // namespace lumenrift::account

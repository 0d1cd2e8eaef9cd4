#pragma once
// Asking the service what it knows about the person now: the gate settings
// from the config answer and, when signed in, the membership from the status
// answer.

#include "account/account.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace lumenrift::account {

boost::asio::awaitable<void> refresh(std::shared_ptr<Account> account);

// Reading the members that the status, exchange and config answers share.
// The grace of an answer, read at our time `fetched_at`.
Grace read_grace(const boost::json::object& answer, std::int64_t fetched_at);
// Plan and rank when the answer has both "plan"."id" and "rank" as texts;
// otherwise `state` keeps its own.
void read_plan_and_rank(AccountState& state, const boost::json::object& answer);

}  // namespace lumenrift::account

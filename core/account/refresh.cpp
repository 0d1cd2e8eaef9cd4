#include "account/refresh.hpp"

#include "account/account_request.hpp"
#include "json/read.hpp"
#include "runtime/blocking_pool.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace lumenrift::account {

Grace read_grace(const boost::json::object& answer, std::int64_t fetched_at) {
    Grace grace;
    grace.fetched_at = fetched_at;
    if (const auto until = json::int_member(answer, "graceUntil")) {
        grace.has_grace_until = true;
        grace.grace_until = *until;
    }
    // Without a serverNow the time of fetching stands in, so the two clocks count as equal.
    // Fetched at 5000 with a serverNow of 5200, both values are kept.
    grace.server_now = json::int_member(answer, "serverNow").value_or(fetched_at);
    return grace;
}

void read_plan_and_rank(AccountState& state, const boost::json::object& answer) {
    const auto* plan = json::object_member(answer, "plan");
    const auto id = plan ? json::string_member(*plan, "id") : std::nullopt;
    const auto rank = json::string_member(answer, "rank");
    if (!id || !rank) return;
    state.plan = Plan{std::string(*id), std::string(json::string_member(*plan, "name").value_or(""))};
    state.rank = std::string(*rank);
}

namespace {

const boost::json::object& body_object(const AccountResponse& response) {
    // Static, because the caller gets a reference that must outlive this call.
    static const boost::json::object empty;
    const auto* object = response.body.if_object();
    return object ? *object : empty;
}

void apply_status_answer(Account& account, const boost::json::object& answer) {
    const std::lock_guard lock(account.mutex);
    AccountState& state = account.state;
    const std::int64_t now = account.setup.clock();
    const bool member = json::bool_member(answer, "member").value_or(false);
    std::optional<std::string> reason;
    if (const auto text = json::string_member(answer, "reason")) reason = std::string(*text);
    state.status = StatusRecord{member, std::move(reason)};
    state.kind = StatusKind::fresh;
    state.last_good = LastGood{now, member};
    // A missing or empty name keeps the one already known.
    if (const auto name = json::string_member(answer, "discordName"); name && !name->empty())
        state.discord_name = std::string(*name);
    read_plan_and_rank(state, answer);
    state.grace = read_grace(answer, now);
}

}  // namespace

boost::asio::awaitable<void> refresh(std::shared_ptr<Account> account) {
    const AccountSetup& setup = account->setup;
    auto& pool = *setup.blocking_pool;

    const auto config = co_await account_request(pool, setup.requests, setup.base_url, "GET", "/api/app/config", std::nullopt,
                                               std::nullopt);
    if (config && config->ok) {
        const Grace grace = read_grace(body_object(*config), setup.clock());
        const std::lock_guard lock(account->mutex);
        account->state.grace = grace;
    }

    const std::optional<std::string> session = snapshot(*account).session;
    if (!session) co_return;

    const auto status = co_await account_request(pool, setup.requests, setup.base_url, "GET", "/api/app/status", session,
                                               std::nullopt);
    if (status && status->status == 401) {
        clear_session(*account);
        const std::lock_guard lock(account->mutex);
        account->state.kind = StatusKind::rejected;
        co_return;
    }
    if (status && status->ok) {
        apply_status_answer(*account, body_object(*status));
        // Protecting the session may touch the key file: blocking work.
        co_await runtime::run_blocking(pool, [&account] {
            save_session(*account);
            return true;
        });
        co_return;
    }
    const std::lock_guard lock(account->mutex);
    account->state.kind = StatusKind::unknown;
}

}  // namespace lumenrift::account

/*
 * Trades the one-time code for a session in two stages: the request is awaited first, then one job
 * on the blocking pool reads the answer, updates the account and saves it. The job runs inside the
 * slot's gate, so a cancel either comes first and changes nothing, or waits until the job is over.
 * Within the job the gate is taken before account.mutex; code that takes them the other way round
 * could deadlock.
 */
#include "account/sign_in_exchange.hpp"

#include "account/account_request.hpp"
#include "account/refresh.hpp"
#include "json/read.hpp"
#include "runtime/blocking_pool.hpp"

#include <boost/json/value.hpp>

#include <mutex>
#include <optional>
#include <utility>

namespace lumenrift::account {

namespace asio = boost::asio;
namespace bjson = boost::json;

boost::json::object sign_in_failure(std::string_view error) {
    return bjson::object{{"ok", false}, {"error", error}};
}

namespace {

std::optional<std::string> non_empty_text(const bjson::object& answer, std::string_view key) {
    const auto text = json::string_member(answer, key);
    if (!text || text->empty()) return std::nullopt;
    return std::string(*text);
}

bjson::value text_or_null(const std::optional<std::string>& text) {
    return text ? bjson::value(*text) : bjson::value(nullptr);
}

struct ExchangeReading {
    bjson::object outcome;
    bool signed_in = false;  // the account changed and has to be saved
};

// Every failure returns before the first write to the account's state, so a refused answer changes
// nothing. A body that is not an object is read as one without members: a refusal with status 502
// and such a body gives "Sign-in failed (502).", while one with {"error":"expired"} gives
// "expired".
ExchangeReading take_exchange_answer(Account& account, const std::optional<AccountResponse>& response) {
    if (!response) return {sign_in_failure("unreachable")};
    static const bjson::object no_members;
    const auto* body = response->body.if_object();
    const auto& answer = body ? *body : no_members;
    if (!response->ok) {
        if (const auto error = non_empty_text(answer, "error")) return {sign_in_failure(*error)};
        return {sign_in_failure("Sign-in failed (" + std::to_string(response->status) + ").")};
    }
    const auto session = json::string_member(answer, "session");
    if (!session) return {sign_in_failure("unreachable")};

    const bool member = json::bool_member(answer, "member") == true;
    auto reason = non_empty_text(answer, "reason");
    auto discord_name = non_empty_text(answer, "discordName");
    {
        const std::lock_guard lock(account.mutex);
        auto& state = account.state;
        // One reading of the clock serves both last_good and the grace period, so the two count
        // from the same moment.
        const auto now = account.setup.clock();
        state.session = std::string(*session);
        state.kind = StatusKind::fresh;
        state.status = StatusRecord{member, reason};
        state.discord_name = discord_name;
        state.last_good = LastGood{now, member};
        read_plan_and_rank(state, answer);
        state.grace = read_grace(answer, now);
    }
    bjson::object outcome{{"ok", true},
                          {"member", member},
                          {"reason", text_or_null(reason)},
                          {"discordName", text_or_null(discord_name)}};
    // Present only when the service sent one, while reason and discordName are always there, as
    // null when missing or empty.
    if (const auto link_error = json::string_member(answer, "linkError")) outcome["linkError"] = *link_error;
    return {std::move(outcome), true};
}

}  // namespace

// The caller keeps `slot` alive until this coroutine ends, since it is used again after the
// request.
asio::awaitable<bjson::object> exchange_sign_in_code(std::shared_ptr<Account> account, SignInSlot& slot,
                                                     std::string code, std::string verifier) {
    std::optional<bjson::value> body =
        bjson::object{{"code", std::move(code)}, {"verifier", std::move(verifier)}, {"deviceToken", account->device_token}};
    auto& pool = *account->setup.blocking_pool;
    const auto response = co_await account_request(pool, account->setup.requests, account->setup.base_url, "POST",
                                                    "/api/app/exchange", std::nullopt, std::move(body));
    // Protecting the session and writing the file are blocking work.
    ExchangeReading reading;
    auto& taker = *account;
    const bool taken = co_await runtime::run_blocking(pool, [&] {
        return slot.unless_cancelled([&] {
            reading = take_exchange_answer(taker, response);
            if (reading.signed_in) save_session(taker);
        });
    });
    if (!taken) co_return sign_in_failure("cancelled");
    co_return std::move(reading.outcome);
}

}  // namespace lumenrift::account

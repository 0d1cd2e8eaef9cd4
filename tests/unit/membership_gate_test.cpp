/*
 * Checks how evaluate_gate turns an account state, the current time and the existing-install flag
 * into a yes or no with a reason text. Small builders start from a signed-in state and add a fresh
 * answer or an old one, so each table row states only what matters to it. The first test fixes the
 * order of the decision rows with the install flag off; the second turns to the grace period,
 * which can admit an existing install that membership alone would refuse. All times count from one
 * fixed clock value, so the results do not depend on when the tests run.
 */
#include "account/membership_gate.hpp"

#include <gtest/gtest.h>

namespace lumenrift::account {
namespace {

// Times are in milliseconds: an hour is 3,600,000 of them.
constexpr std::int64_t now = 1'800'000'000'000;
constexpr std::int64_t hour = 3'600'000;
constexpr std::int64_t day = 24 * hour;

AccountState signed_in() {
    AccountState state;
    state.session = "s";
    return state;
}

// Sets kind, status and last_good together, as one answer received at this very moment; rows that
// need them to disagree build their state by hand.
AccountState fresh(bool member, std::optional<std::string> reason = std::nullopt) {
    AccountState state = signed_in();
    state.kind = StatusKind::fresh;
    state.status = StatusRecord{member, std::move(reason)};
    state.last_good = LastGood{now, member};
    return state;
}

// Leaves kind and status at their defaults, so the decision has only last_good to go by.
AccountState offline_with(LastGood last_good) {
    AccountState state = signed_in();
    state.last_good = last_good;
    return state;
}

TEST(MembershipGate, DecisionRowsInOrder) {
    AccountState rejected = signed_in();
    rejected.kind = StatusKind::rejected;
    // A member answer from this moment is kept on purpose: the rejection has to win over it.
    rejected.last_good = LastGood{now, true};
    AccountState signed_out_with_old_answers = fresh(true);
    signed_out_with_old_answers.session.reset();
    // The kind promises an answer but status stays empty, so the gate has to look for the record
    // before using it and fall back to last_good.
    AccountState fresh_without_record = signed_in();
    fresh_without_record.kind = StatusKind::fresh;
    fresh_without_record.last_good = LastGood{now - hour, false};

    struct Case {
        const char* name;
        AccountState state;
        GateResult expected;
    };
    // A last answer counts for 7 days, the limit included: at exactly 7 days a member still gets
    // "ok", at 8 days "offline_ok". Past the limit the old answer no longer matters, so a
    // non-member of 8 days ago is admitted too. INT64_MIN guards the age calculation, since now -
    // INT64_MIN does not fit in 64 signed bits. An empty reason is passed on as it is; just a
    // missing one becomes "not_in_server".
    const Case cases[] = {
        {"signed out", AccountState{}, {false, "signed_out"}},
        {"signed out wins over any answer", signed_out_with_old_answers, {false, "signed_out"}},
        {"session rejected", rejected, {false, "session_rejected"}},
        {"fresh member", fresh(true), {true, "ok"}},
        {"fresh non-member with reason", fresh(false, "banned"), {false, "banned"}},
        {"fresh non-member with empty reason", fresh(false, ""), {false, ""}},
        {"fresh non-member without reason", fresh(false), {false, "not_in_server"}},
        {"fresh kind without a record falls to last good", fresh_without_record, {false, "not_in_server"}},
        {"offline, member 6 days ago", offline_with({now - 6 * day, true}), {true, "ok"}},
        {"offline, member exactly 7 days ago", offline_with({now - 7 * day, true}), {true, "ok"}},
        {"offline, member 8 days ago", offline_with({now - 8 * day, true}), {true, "offline_ok"}},
        {"offline, non-member an hour ago", offline_with({now - hour, false}), {false, "not_in_server"}},
        {"offline, non-member 8 days ago", offline_with({now - 8 * day, false}), {true, "offline_ok"}},
        {"offline, answer from the far past", offline_with({INT64_MIN, false}), {true, "offline_ok"}},
        {"never answered", signed_in(), {true, "offline_ok"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluate_gate(c.state, now, false), c.expected) << c.name;
    }
}

TEST(MembershipGate, GraceOfExistingInstalls) {
    const auto with_grace = [](AccountState state, std::optional<Grace> grace) {
        state.grace = grace;
        return state;
    };
    const std::int64_t t = now + 1000;  // graceUntil; serverNow is t - 1000 when fetched
    struct Case {
        const char* name;
        AccountState state;
        bool existing_install;
        GateResult expected;
    };
    // The server's time is carried forward by the time since the fetch and compared with t.
    // Fetched 2 s ago: t - 1000 + 2000 = t + 1000, so grace is over; 0.5 s ago gives t - 500,
    // still in grace; 1 s ago gives exactly t, which is already over. With INT64_MAX as the server
    // time that sum would overflow, and grace must still count as over. Grace changes the yes or
    // no and leaves the reason, hence {true, "signed_out"}.
    const Case cases[] = {
        {"new install: membership only", with_grace(AccountState{}, std::nullopt), false, {false, "signed_out"}},
        {"existing install without any grace answer", AccountState{}, true, {true, "signed_out"}},
        {"existing install, config without graceUntil", with_grace(AccountState{}, Grace{false, 0, now, now}), true,
         {true, "signed_out"}},
        {"grace over: fetched 2 s ago", with_grace(fresh(false), Grace{true, t, t - 1000, now - 2000}), true,
         {false, "not_in_server"}},
        {"in grace: fetched 0.5 s ago", with_grace(fresh(false), Grace{true, t, t - 1000, now - 500}), true,
         {true, "not_in_server"}},
        {"grace ends exactly now", with_grace(AccountState{}, Grace{true, t, t - 1000, now - 1000}), true,
         {false, "signed_out"}},
        {"our clock went back: no negative elapsed time", with_grace(AccountState{}, Grace{true, t, t - 1, now + day}),
         true, {true, "signed_out"}},
        {"server time at the top of the range", with_grace(AccountState{}, Grace{true, INT64_MAX, INT64_MAX, 0}), true,
         {false, "signed_out"}},
        {"grace ignored for new installs", with_grace(AccountState{}, Grace{true, INT64_MAX, 0, now}), false,
         {false, "signed_out"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluate_gate(c.state, now, c.existing_install), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace lumenrift::account

#include "account/membership_gate.hpp"

#include <algorithm>
#include <cstdint>

namespace lumenrift::account {

namespace {

// Times come from files and from the service: any value must give an answer,
// not an overflow.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? INT64_MAX : INT64_MIN;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

GateResult membership_decision(const AccountState& state, std::int64_t now) {
    if (!state.session) return {false, "signed_out"};
    if (state.kind == StatusKind::rejected) return {false, "session_rejected"};
    if (state.kind == StatusKind::fresh && state.status) {
        if (state.status->member) return {true, "ok"};
        return {false, state.status->reason.value_or("not_in_server")};
    }
    // Without a fresh answer, the last one stands for a week.
    if (state.last_good && saturating_sub(now, state.last_good->at) <= last_good_max_age_ms)
        return state.last_good->member ? GateResult{true, "ok"} : GateResult{false, "not_in_server"};
    return {true, "offline_ok"};
}

}  // namespace

GateResult evaluate_gate(const AccountState& state, std::int64_t now, bool existing_install) {
    GateResult decision = membership_decision(state, now);
    if (!existing_install) return decision;
    // Installations from before the gate keep sharing until the service's
    // grace ends, judged by the service's clock.
    if (!state.grace || !state.grace->has_grace_until) {
        decision.allowed = true;
        return decision;
    }
    const std::int64_t server_time =
        saturating_add(state.grace->server_now, std::max<std::int64_t>(0, saturating_sub(now, state.grace->fetched_at)));
    if (state.grace->grace_until > server_time) decision.allowed = true;
    return decision;
}

GateResult evaluate_gate(const Account& account, bool existing_install) {
    const AccountState state = snapshot(account);
    return evaluate_gate(state, account.setup.clock(), existing_install);
}

}  // namespace lumenrift::account

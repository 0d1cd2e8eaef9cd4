#pragma once
// App sessions after sign-in: the membership the service reports for each,
// the grace settings, and what the admin may change about them.

#include "service/refusal.hpp"
#include "service/service_state.hpp"

#include <boost/json/array.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace lumenrift::devstack {

// What the status and exchange answers say about the person behind a session.
struct Standing {
    bool member = true;
    std::optional<std::string> reason;
    std::string discord_name;
    std::string plan_id = "free";
    std::string plan_name = "Free";
    std::string rank = "free";
    std::optional<std::int64_t> grace_until;
    std::int64_t server_now = 0;
};

// Caller holds `state.mutex`.
Standing standing_of(const ServiceState& state, const Session& session, std::int64_t now);

// Nothing for a session that is unknown or revoked.
std::optional<Standing> session_standing(const ServiceState& state, const std::string& session);

struct GateSettings {
    std::optional<std::int64_t> grace_until;
    std::int64_t server_now = 0;
};

GateSettings gate_settings(const ServiceState& state);
void set_grace(ServiceState& state, std::optional<std::int64_t> grace_until);

// Ends the session; false when it never existed. Signing out twice is harmless.
bool sign_out(ServiceState& state, const std::string& session);

Refused set_membership(ServiceState& state, const std::string& session, bool member,
                       std::optional<std::string> reason);
Refused revoke_session(ServiceState& state, const std::string& session);

// [{"session","deviceToken","discordName","member","reason","revoked"}] of every session.
boost::json::array list_sessions(const ServiceState& state);

}  // namespace lumenrift::devstack

/*
 * Reads and changes the stored sessions and the grace time. The functions lock `state.mutex`
 * themselves, except standing_of, which fills in a Standing under its caller's lock. Those that
 * change something do so in an inner block and write their log line once the lock is released.
 * Revoking sets a flag and keeps the entry, so a revoked session is still listed and can still be
 * found by the admin functions.
 */
#include "service/sessions.hpp"

#include "log.hpp"

#include <boost/json/object.hpp>

#include <mutex>
#include <string_view>
#include <utility>

namespace lumenrift::devstack {

namespace {

// Log lines show just the first eight characters of a session token; substr stops at the end of a
// shorter text.
std::string short_session(std::string_view session) { return std::string(session.substr(0, 8)) + "…"; }

boost::json::value optional_text(const std::optional<std::string>& text) {
    return text ? boost::json::value(*text) : boost::json::value(nullptr);
}

}  // namespace

// The plan and rank members keep their defaults from Standing, since a Session holds nothing to
// fill them with.
Standing standing_of(const ServiceState& state, const Session& session, std::int64_t now) {
    Standing standing;
    standing.member = session.member;
    standing.reason = session.reason;
    standing.discord_name = session.discord_name;
    standing.grace_until = state.grace_until;
    standing.server_now = now;
    return standing;
}

std::optional<Standing> session_standing(const ServiceState& state, const std::string& session) {
    // Read before locking, so that a clock supplied through the options does not run while `mutex`
    // is held.
    const std::int64_t now = state.now_ms();
    const std::lock_guard lock(state.mutex);
    const auto found = state.sessions.find(session);
    // A revoked session gets the same answer as an unknown one, so the caller cannot tell them
    // apart.
    if (found == state.sessions.end() || found->second.revoked) return std::nullopt;
    return standing_of(state, found->second, now);
}

GateSettings gate_settings(const ServiceState& state) {
    const std::int64_t now = state.now_ms();
    const std::lock_guard lock(state.mutex);
    return {state.grace_until, now};
}

void set_grace(ServiceState& state, std::optional<std::int64_t> grace_until) {
    {
        const std::lock_guard lock(state.mutex);
        state.grace_until = grace_until;
    }
    log_line(grace_until ? "grace until " + std::to_string(*grace_until) : std::string("grace cleared"));
}

bool sign_out(ServiceState& state, const std::string& session) {
    {
        const std::lock_guard lock(state.mutex);
        const auto found = state.sessions.find(session);
        if (found == state.sessions.end()) return false;
        found->second.revoked = true;
    }
    log_line("session " + short_session(session) + " signed out");
    return true;
}

Refused set_membership(ServiceState& state, const std::string& session, bool member,
                       std::optional<std::string> reason) {
    {
        const std::lock_guard lock(state.mutex);
        const auto found = state.sessions.find(session);
        if (found == state.sessions.end()) return not_found("Unknown session.");
        found->second.member = member;
        // The reason is replaced as a whole: passing nothing drops an earlier one. This works on a
        // revoked session too, but does not bring it back.
        found->second.reason = std::move(reason);
    }
    log_line("session " + short_session(session) + (member ? " is a member" : " is not a member"));
    return std::nullopt;
}

Refused revoke_session(ServiceState& state, const std::string& session) {
    {
        const std::lock_guard lock(state.mutex);
        const auto found = state.sessions.find(session);
        if (found == state.sessions.end()) return not_found("Unknown session.");
        // The same flag sign_out sets, so either call ends the session for session_standing.
        found->second.revoked = true;
    }
    log_line("session " + short_session(session) + " revoked");
    return std::nullopt;
}

boost::json::array list_sessions(const ServiceState& state) {
    boost::json::array sessions;
    // Held for the whole walk, so the list shows one moment. The map is sorted by key, which
    // orders the list by session token.
    const std::lock_guard lock(state.mutex);
    for (const auto& [token, session] : state.sessions) {
        sessions.push_back(boost::json::object{
            {"session", token},
            {"deviceToken", session.device_token},
            {"discordName", session.discord_name},
            {"member", session.member},
            {"reason", optional_text(session.reason)},
            {"revoked", session.revoked},
        });
    }
    return sessions;
}

}  // namespace lumenrift::devstack

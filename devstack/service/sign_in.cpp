/*
 * Takes a sign-in from challenge to session. start_sign_in stores the challenge under a fresh
 * random code, the consent functions put that code or an error into the address of the app's
 * listener, and exchange_code trades the code and a matching verifier for a session. Codes,
 * sessions and the admin switches live in ServiceState and are used under its mutex.
 */
#include "service/sign_in.hpp"

#include "log.hpp"
#include "service/pkce.hpp"
#include "service/random_text.hpp"

#include <mutex>
#include <utility>

namespace lumenrift::devstack {

std::optional<std::string> start_sign_in(ServiceState& state, std::string challenge) {
    const std::int64_t now = state.now_ms();
    std::string code = random_token(32);
    {
        const std::lock_guard lock(state.mutex);
        if (state.deny_sign_in) {
            // An empty code marks the denial, so the log line and the return can wait until the
            // lock is released.
            code.clear();
        } else {
            // Codes nobody exchanged must not pile up.
            std::erase_if(state.sign_in_codes, [now](const auto& entry) { return entry.second.expires_at <= now; });
            // The lifetime is 600,000 ms: a code made at 1,000 works through 600,999 and is
            // refused from 601,000 on.
            state.sign_in_codes.emplace(code, SignInCode{std::move(challenge), now + sign_in_code_lifetime_ms});
        }
    }
    if (code.empty()) {
        log_line("sign-in denied at the consent step");
        return std::nullopt;
    }
    log_line("sign-in started");
    return code;
}

bool is_port_text(std::string_view text) {
    // At most five digits keep the value at 99999 or less, so it cannot overflow below. Barring a
    // leading zero also rules out port 0.
    if (text.empty() || text.size() > 5 || text.front() == '0') return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

std::string consent_given_address(ServiceState& state, std::string challenge, std::string_view port) {
    const auto code = start_sign_in(state, std::move(challenge));
    if (!code) return consent_refused_address(port);
    return "http://127.0.0.1:" + std::string(port) + "/?code=" + *code;
}

std::string consent_refused_address(std::string_view port) {
    return "http://127.0.0.1:" + std::string(port) + "/?error=access_denied";
}

Checked<Exchanged> exchange_code(ServiceState& state, const std::string& code, std::string_view verifier,
                                 std::string device_token) {
    const std::int64_t now = state.now_ms();
    Exchanged exchanged;
    {
        const std::lock_guard lock(state.mutex);
        const auto found = state.sign_in_codes.find(code);
        if (found == state.sign_in_codes.end() || found->second.expires_at <= now)
            return bad_request("This sign-in code is not valid. Sign in again.");
        // Moved out first because erase destroys the entry. Erasing before the proof is checked
        // means a wrong verifier uses the code up as well.
        const std::string challenge = std::move(found->second.challenge);
        state.sign_in_codes.erase(found);
        if (!is_verifier_text(verifier) || s256_challenge(verifier) != challenge)
            return bad_request("The sign-in proof does not match. Sign in again.");

        // The same device keeps its name across sign-ins, like the same person would.
        auto [number, added] = state.player_number_by_device.try_emplace(
            device_token, static_cast<int>(state.player_number_by_device.size()) + 1);
        (void)added;
        Session session;
        session.device_token = std::move(device_token);
        // A known device keeps its number, and a new one gets the map's size plus one: after two
        // devices the next is "Player 3".
        session.discord_name = "Player " + std::to_string(number->second);
        exchanged.session = random_token(32);
        exchanged.standing = standing_of(state, session, now);
        // Taken and cleared under one lock, so a single exchange carries it. Exchanges refused
        // above return earlier and leave it waiting.
        exchanged.link_error = std::exchange(state.next_link_error, std::nullopt);
        state.sessions.emplace(exchanged.session, std::move(session));
    }
    log_line("sign-in exchanged for " + exchanged.standing.discord_name);
    return exchanged;
}

void set_deny_sign_in(ServiceState& state, bool deny) {
    {
        const std::lock_guard lock(state.mutex);
        state.deny_sign_in = deny;
    }
    log_line(deny ? "sign-ins are denied" : "sign-ins are allowed");
}

void set_next_link_error(ServiceState& state, std::optional<std::string> link_error) {
    // Noted before link_error is moved from, because the log line below still needs to know.
    const bool set = link_error.has_value();
    {
        const std::lock_guard lock(state.mutex);
        state.next_link_error = std::move(link_error);
    }
    log_line(set ? "the next exchange carries a link error" : "link error cleared");
}

}  // namespace lumenrift::devstack

#pragma once
// The simulated Discord sign-in: the start hands out a one-time code bound to
// the app's challenge; the exchange proves the verifier and opens a session.

#include "service/refusal.hpp"
#include "service/service_state.hpp"
#include "service/sessions.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumenrift::devstack {

inline constexpr std::int64_t sign_in_code_lifetime_ms = 10 * 60 * 1000;

// The code the browser is sent back with (43 URL-safe characters), or nothing
// while sign-ins are being denied. `challenge` must satisfy is_challenge_text.
std::optional<std::string> start_sign_in(ServiceState& state, std::string challenge);

// A TCP port in decimal, 1 to 65535, without sign or leading zero: where the
// app's loopback listener waits for the browser.
bool is_port_text(std::string_view text);

// Where consent sends the browser: the app's listener on 127.0.0.1:`port`
// with a fresh code, or with "error=access_denied" while sign-ins are denied.
std::string consent_given_address(ServiceState& state, std::string challenge, std::string_view port);
// Where a refusal sends it.
std::string consent_refused_address(std::string_view port);

struct Exchanged {
    std::string session;
    Standing standing;
    std::optional<std::string> link_error;
};

// Each code is used at most once, whether the proof matches or not.
Checked<Exchanged> exchange_code(ServiceState& state, const std::string& code, std::string_view verifier,
                                 std::string device_token);

// Admin switches: refuse every sign-in at the consent step; send `linkError`
// with the next successful exchange (nothing: send none).
void set_deny_sign_in(ServiceState& state, bool deny);
void set_next_link_error(ServiceState& state, std::optional<std::string> link_error);

}  // namespace lumenrift::devstack

#pragma once
// Everything the stand-in web service remembers, in memory, behind one mutex.
// The functions of linking.hpp, agents.hpp and accounts.hpp are the only ones
// that touch it; the routes go through them.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace lumenrift::devstack {

struct ServiceOptions {
    // Approve every link at its first poll, as if the user clicked at once.
    bool auto_approve = false;
    // Milliseconds since 1970-01-01 UTC; empty: the system clock. Tests move time with it.
    std::function<std::int64_t()> clock;
};

enum class LinkDecision { pending, approved, denied };

struct Link {
    std::string code;        // what the user compares, "K7QM-2XRD"
    std::string secret;      // what the agent polls with
    std::int64_t expires_at = 0;
    LinkDecision decision = LinkDecision::pending;
    std::string key;         // the agent key, once approved
    std::string client;      // what the agent said it is, "linux agent 2.0.0"
};

// What the agent last reported about one tunnel, and its recent log lines.
struct TunnelSeen {
    std::string state;                         // empty: no report named the tunnel yet
    std::optional<std::string> address;
    std::deque<std::string> lines;             // oldest first
};

struct Agent {
    int number = 0;                            // 1, 2, …: how the website names it
    std::string client;                        // as the link named it
    std::int64_t linked_at = 0;                // ms since 1970
    std::optional<std::int64_t> reported_at;   // the latest report, ms since 1970
    std::uint64_t revision = 1;
    bool revoked = false;
    boost::json::array tunnels;                // as the admin or the website gave them
    std::deque<boost::json::object> reports;   // oldest first
    std::map<std::uint64_t, TunnelSeen> seen;  // by tunnel id, from the reports
};

// A sign-in code waiting for its exchange.
struct SignInCode {
    std::string challenge;
    std::int64_t expires_at = 0;
};

struct Session {
    std::string device_token;
    std::string discord_name;
    bool member = true;
    std::optional<std::string> reason;
    bool revoked = false;
};

struct ServiceState {
    explicit ServiceState(ServiceOptions options = {});
    explicit ServiceState(bool auto_approve) : ServiceState(ServiceOptions{auto_approve, {}}) {}

    // The address clients reach this service at, e.g. "http://127.0.0.1:41234";
    // known only once the server is bound.
    void set_public_base(std::string url);
    std::string public_base() const;

    bool auto_approve() const { return options_.auto_approve; }
    std::int64_t now_ms() const;

    // Everything below is guarded by `mutex`.
    mutable std::mutex mutex;
    std::map<std::string, Link> links_by_secret;
    std::map<std::string, Agent> agents_by_key;
    std::map<std::string, SignInCode> sign_in_codes;
    std::map<std::string, Session> sessions;
    std::map<std::string, int> player_number_by_device;   // stable names across sign-ins
    std::optional<std::int64_t> grace_until;
    bool deny_sign_in = false;
    std::optional<std::string> next_link_error;           // sent with the next exchange only

private:
    ServiceOptions options_;
    std::string public_base_;   // guarded by `mutex`
};

}  // namespace lumenrift::devstack

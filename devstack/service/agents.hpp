#pragma once
// Linked agents: each key has the tunnel definitions the admin or the website
// gave it, a revision that moves on every change, and the agent's latest
// reports. The website names agents by number; keys never leave the service.

#include "service/refusal.hpp"
#include "service/service_state.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumenrift::devstack {

inline constexpr std::size_t reports_kept = 100;
// Log lines the website keeps per tunnel.
inline constexpr std::size_t seen_lines_kept = 50;

// Creates an agent with a fresh key, revision 1 and no tunnels; returns the key.
// The caller holds `state.mutex` (an approval creates the agent atomically).
std::string add_agent(ServiceState& state, std::string client, std::int64_t now);

struct SyncAnswer {
    std::uint64_t revision = 0;
    boost::json::array tunnels;
};

// Nothing for a key that is unknown or revoked.
std::optional<SyncAnswer> sync_agent(const ServiceState& state, const std::string& key);

// Keeps `report` as the agent's newest and takes the tunnels' states and
// lines from it; false for a key that is unknown or revoked.
bool store_report(ServiceState& state, const std::string& key, boost::json::object report);

// Replaces the agent's tunnels; answers the new revision.
Checked<std::uint64_t> put_tunnels(ServiceState& state, const std::string& key, boost::json::array tunnels);

// The kept reports, oldest first.
Checked<boost::json::array> agent_reports(const ServiceState& state, const std::string& key);

// The key is refused from now on. Revoking twice is harmless.
Refused revoke_agent(ServiceState& state, const std::string& key);

// [{"key","revision","revoked","tunnels"}] of every agent.
boost::json::array list_agents(const ServiceState& state);

// What the website shows of an agent.
struct AgentView {
    int number = 0;
    std::string client;
    std::int64_t linked_at = 0;
    std::optional<std::int64_t> reported_at;
    bool revoked = false;
    std::uint64_t revision = 0;
    boost::json::array tunnels;
    std::map<std::uint64_t, TunnelSeen> seen;
};

// Every agent, by number.
std::vector<AgentView> view_agents(const ServiceState& state);
std::optional<AgentView> view_agent(const ServiceState& state, int number);

// Changes the tunnels of agent `number` in one step: `change` edits a copy,
// and only when it succeeds does the copy become a new revision.
using TunnelChange = std::function<Refused(boost::json::array& tunnels)>;
Checked<std::uint64_t> change_tunnels(ServiceState& state, int number, const TunnelChange& change);

}  // namespace lumenrift::devstack

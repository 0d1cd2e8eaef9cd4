#pragma once
// Linked agents: each key has the tunnel definitions the admin gave it, a
// revision that moves on every change, and the agent's latest reports.

#include "service/refusal.hpp"
#include "service/service_state.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lumenrift::devstack {

inline constexpr std::size_t reports_kept = 100;

// Creates an agent with a fresh key, revision 1 and no tunnels; returns the key.
// The caller holds `state.mutex` (an approval creates the agent atomically).
std::string add_agent(ServiceState& state);

struct SyncAnswer {
    std::uint64_t revision = 0;
    boost::json::array tunnels;
};

// Nothing for a key that is unknown or revoked.
std::optional<SyncAnswer> sync_agent(const ServiceState& state, const std::string& key);

// Keeps `report` as the agent's newest; false for a key that is unknown or revoked.
bool store_report(ServiceState& state, const std::string& key, boost::json::object report);

// Replaces the agent's tunnels; answers the new revision.
Checked<std::uint64_t> put_tunnels(ServiceState& state, const std::string& key, boost::json::array tunnels);

// The kept reports, oldest first.
Checked<boost::json::array> agent_reports(const ServiceState& state, const std::string& key);

// The key is refused from now on. Revoking twice is harmless.
Refused revoke_agent(ServiceState& state, const std::string& key);

// [{"key","revision","revoked","tunnels"}] of every agent.
boost::json::array list_agents(const ServiceState& state);

}  // namespace lumenrift::devstack

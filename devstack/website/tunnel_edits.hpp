#pragma once
// The website's changes to an agent's tunnel definitions, on the JSON list
// the agent syncs. Members the website does not manage are left as they are.

#include "service/refusal.hpp"
#include "website/tunnel_form.hpp"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace lumenrift::devstack {

// Adds an enabled tunnel under the next free id (one above the highest) and returns the id.
std::uint64_t add_tunnel(boost::json::array& tunnels, const TunnelFields& fields);

// The tunnel with `id` takes the fields; whether it is enabled or blocked stays.
Refused update_tunnel(boost::json::array& tunnels, std::uint64_t id, const TunnelFields& fields);

Refused set_enabled(boost::json::array& tunnels, std::uint64_t id, bool enabled);

// A reason blocks the tunnel; nothing lifts the block.
Refused set_blocked(boost::json::array& tunnels, std::uint64_t id, std::optional<std::string> reason);

Refused remove_tunnel(boost::json::array& tunnels, std::uint64_t id);

}  // namespace lumenrift::devstack

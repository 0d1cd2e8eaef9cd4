#pragma once
// The checks of the web service: that it can be reached over a valid TLS
// connection, and with the agent key, the tunnel list the agent runs.

#include "diagnose/check.hpp"
#include "runner/tunnel_definition.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lumenrift::diagnose {

inline constexpr std::chrono::milliseconds service_limit{5000};

Check check_service();

struct TunnelListCheck {
    Check check;
    std::optional<std::vector<runner::TunnelDefinition>> tunnels;  // when the list came
};
// `agent` as for the local checks.
TunnelListCheck check_tunnel_list(const std::string& key, const std::string& agent);

}  // namespace lumenrift::diagnose

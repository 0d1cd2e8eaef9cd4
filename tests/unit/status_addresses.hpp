#pragma once
// The status addresses that the region tests probe: a scripted server's, and
// one that refuses connections.

#include "support/scripted_http_server.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace lumenrift::regions {

// Long enough for an answer over loopback, short enough to wait out a silent server.
inline constexpr std::chrono::milliseconds short_limit{200};

inline std::string status_url(const testing::ScriptedHttpServer& server) { return server.base_url() + "/api/status"; }

// A port that was just listening and no longer is: connections are refused.
inline std::string refused_url() {
    const testing::ScriptedHttpServer gone(std::nullopt);
    return status_url(gone);
}

}  // namespace lumenrift::regions

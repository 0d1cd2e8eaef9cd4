#pragma once
// The website's tunnel definitions as the sync answer carries them, read
// leniently: an element the agent cannot use is skipped, a member of the
// wrong kind counts as absent.

#include "tunnel/proxy_header.hpp"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::runner {

struct TunnelDefinition {
    std::uint64_t id = 0;
    std::string name;
    std::string type;
    std::string local_ip;
    std::uint16_t local_port = 0;
    std::string region;
    // "proxyProtocol": "v1" or "v2"; anything else, or absent, is off.
    tunnel::ProxyProtocol proxy_protocol = tunnel::ProxyProtocol::off;
    bool enabled = false;
    // Present (even empty) when the website blocked the tunnel: the reason.
    std::optional<std::string> blocked;
};

// Whether a running tunnel must be started again for `wanted`: only what the
// tunnel was started with counts, not its name.
bool same_launch(const TunnelDefinition& running, const TunnelDefinition& wanted);

// Control characters (C0, DEL and C1) dropped, then cut after 100 characters.
std::string clean_text(std::string_view text);

std::optional<TunnelDefinition> read_tunnel_definition(const boost::json::value& element);
// The usable elements of the answer's "tunnels", in order.
std::vector<TunnelDefinition> read_tunnel_definitions(const boost::json::value& sync_answer);
// The answer's "revision", or the empty text.
std::string sync_revision(const boost::json::value& sync_answer);

}  // namespace lumenrift::runner

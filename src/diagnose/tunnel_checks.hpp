#pragma once
// The check of one tunnel of the website's list: what the runner would say
// about its definition, then whether its game server answers at the local
// address the way its game would ask.

#include "diagnose/check.hpp"
#include "runner/tunnel_definition.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace lumenrift::diagnose {

struct GameLimits {
    std::chrono::milliseconds answer{3000};  // for the tunnel's own game
    std::chrono::milliseconds other{1000};   // for the other edition, when its own did not answer
    std::chrono::milliseconds resend{500};   // between Bedrock pings
};

boost::asio::awaitable<Check> check_tunnel(runner::TunnelDefinition definition, GameLimits limits = {});

}  // namespace lumenrift::diagnose

#pragma once
// The JVM system properties that point the Geyser plugin at the tunnel.

#include "bedrock/bedrock_endpoint.hpp"
#include "result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumenrift::bedrock {

// Six properties for the local port, and a seventh advertising the public
// address when one is known.
Result<std::vector<std::string>> geyser_launch_args(std::uint16_t local_port,
                                                    const std::optional<BedrockEndpoint>& endpoint);

}  // namespace lumenrift::bedrock

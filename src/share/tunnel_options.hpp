#pragma once
// The options of the host-app commands that share one server (`tunnel`,
// `launch-args`), and the server's working folder they lead to.

#include "result.hpp"

#include <cstdint>
#include "tunnel/proxy_header.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace lumenrift::share {

struct TunnelOptions {
    std::string server;          // 1-64 of A-Z a-z 0-9 - _
    std::uint16_t tcp_port = 0;  // 0: no TCP
    std::optional<std::uint16_t> udp_port;
    bool minecraft_java = false;
    std::optional<std::uint16_t> voice_port;
    std::string region = "auto";  // "auto", "in", "eu" or "la"
    tunnel::ProxyProtocol proxy_protocol = tunnel::ProxyProtocol::off;
    bool primary = false;
    // Whether the Bedrock port came from `--bedrock-port` (the Bedrock-server
    // form does not count); `launch-args` needs it.
    bool bedrock_port_given = false;
};

// Fails with the first message the arguments earn, in the order the user
// would fix them.
Result<TunnelOptions> parse_tunnel_options(std::span<const std::string> args);

// The data folder itself for the primary server, else `shared/<server>` in it.
std::filesystem::path working_folder(const std::filesystem::path& data_folder, const TunnelOptions& options);

}  // namespace lumenrift::share

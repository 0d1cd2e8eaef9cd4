#pragma once

#include "tunnel/proxy_header.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumenrift::tunnel {

// What the owner asks of one tunnel; handed over by value at start and never
// changed afterwards.
struct TunnelSettings {
    std::vector<std::string> relay_urls;  // ws:// or wss:// bases, tried in order
    std::string token;                    // sent as given in the registration
    std::optional<std::string> client;    // "agent/2.0.0"; absent: not sent
    std::uint16_t local_tcp_port = 0;     // 0: the tunnel carries no TCP
    std::optional<std::uint16_t> local_udp_port;
    std::optional<std::uint16_t> local_bedrock_port;
    std::optional<std::uint16_t> local_voice_port;
    bool voice_auto = false;  // voice only where the relay and the account allow it
    std::optional<boost::asio::ip::address> local_ip;  // absent: 127.0.0.1
    // Players' addresses handed to the local server first on each player's
    // connection (not Bedrock signaling).
    ProxyProtocol proxy_protocol = ProxyProtocol::off;
    // PEM roots the relay's certificate may also chain to; empty: the system's only.
    std::filesystem::path ca_file;
};

}  // namespace lumenrift::tunnel

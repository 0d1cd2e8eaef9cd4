#pragma once
// Relay base addresses: which ones are acceptable, and where the WebSocket of
// one of them lives.

#include "result.hpp"

#include <string>
#include <string_view>

namespace lumenrift::tunnel {

// Succeeds for an absolute URL with the scheme exactly "ws" or "wss" and a
// host; otherwise fails with "Bad relay URL: {}" and the entry as given.
Status check_relay_url(std::string_view url);

// The base without its trailing slashes, then "/ws".
std::string websocket_url(std::string_view base);

struct RelayEndpoint {
    bool tls = false;
    std::string host;    // for name resolution (IPv6 without brackets)
    std::string port;    // as given, or 443 / 80
    std::string host_header;  // host[:port] as the handshake sends it
    std::string target;  // path and query
    // When set, the address connected to instead of looking `host` up (the
    // handshake and the certificate still go by `host`).
    std::string address;
};

// Where to connect for a WebSocket URL made by `websocket_url` from a checked base.
Result<RelayEndpoint> relay_endpoint(std::string_view websocket_url);

}  // namespace lumenrift::tunnel

#pragma once
// Relay base addresses: which ones are acceptable, and where the WebSocket of
// one of them lives.

#include "net/relay_endpoint.hpp"
#include "result.hpp"

#include <string>
#include <string_view>

namespace lumenrift::tunnel {

// Succeeds for an absolute URL with the scheme exactly "ws" or "wss" and a
// host; otherwise fails with "Bad relay URL: {}" and the entry as given.
Status check_relay_url(std::string_view url);

// The base without its trailing slashes, then "/ws".
std::string websocket_url(std::string_view base);

using net::RelayEndpoint;

// Where to connect for a WebSocket URL made by `websocket_url` from a checked base.
Result<RelayEndpoint> relay_endpoint(std::string_view websocket_url);

}  // namespace lumenrift::tunnel

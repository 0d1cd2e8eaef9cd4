/*
 * Checks relay base addresses, derives the WebSocket URL from a base, and splits that URL into
 * what connecting and the handshake need.
 */
#include "tunnel/relay_url.hpp"

#include <boost/url/parse.hpp>

namespace lumenrift::tunnel {

Status check_relay_url(std::string_view url) {
    const auto parsed = boost::urls::parse_absolute_uri(url);
    const bool good = parsed && (parsed->scheme() == "ws" || parsed->scheme() == "wss") && parsed->has_authority() &&
                      !parsed->encoded_host().empty();
    if (!good) return fail("Bad relay URL: " + std::string(url));
    return {};
}

std::string websocket_url(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + "/ws";
}

Result<RelayEndpoint> relay_endpoint(std::string_view websocket_url) {
    const auto parsed = boost::urls::parse_absolute_uri(websocket_url);
    if (!parsed) return fail("Bad relay URL: " + std::string(websocket_url));
    RelayEndpoint endpoint;
    // Any scheme other than "wss" means no TLS here, so the URL should come from a base that
    // `check_relay_url` accepted.
    endpoint.tls = parsed->scheme() == "wss";
    endpoint.host = std::string(parsed->encoded_host_address());
    endpoint.port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port())
                                                                   : std::string(endpoint.tls ? "443" : "80");
    endpoint.host_header = std::string(parsed->encoded_host_and_port());
    endpoint.target = std::string(parsed->encoded_target());
    if (endpoint.target.empty()) endpoint.target = "/";
    return endpoint;
}

}  // namespace lumenrift::tunnel

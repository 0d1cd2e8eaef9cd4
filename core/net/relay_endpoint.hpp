#pragma once
// Where one relay's WebSocket is: what the connection dials, and what its
// handshake and certificate check go by.

#include <string>

namespace lumenrift::net {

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

}  // namespace lumenrift::net

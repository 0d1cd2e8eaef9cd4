#pragma once
// Certificates for serving https and wss on loopback: a throwaway certificate
// authority and a server certificate for 127.0.0.1 and localhost signed by it.
// Clients trust the authority's file; nothing is ever installed system-wide.

#include "result.hpp"
#include "tls/ssl_context_fwd.hpp"

#include <filesystem>
#include <memory>

namespace lumenrift::devstack {

// Creates `dir` when missing and writes into it, replacing earlier files:
//   ca.pem          the authority's certificate (the trust anchor for clients)
//   server.pem      the server certificate
//   server-key.pem  its private key, readable by the owner only
// Returns a server context (TLS 1.2 or later) that presents the server certificate.
// `server_names` lists the names the certificate is valid for, in the form of
// a subjectAltName extension; tests pass others to see a name refused.
inline constexpr const char* dev_server_names = "IP:127.0.0.1,DNS:localhost";
Result<std::shared_ptr<boost::asio::ssl::context>> make_dev_tls(const std::filesystem::path& dir,
                                                                const char* server_names = dev_server_names);

}  // namespace lumenrift::devstack

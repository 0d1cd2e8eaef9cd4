#pragma once
// A TLS server context by name only: headers that hand one around need none of
// OpenSSL's headers, which only the units that build or handshake include.

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

#pragma once
// An accepted WebSocket, over the socket the HTTP server handed over and,
// for TLS, the session it began: frames are read and written by the same
// WebSocket layers as the agent's, in the server's role. The whole read
// buffer is parsed at once, many frames per system call, and each batch of
// messages goes out as one gathered write (over TLS, staged in one piece
// and encrypted whole).

#include "net/ws_connection.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct ssl_st;

namespace lumenrift::devstack {

// `early`: bytes read with the upgrade request, the first of the stream.
// Over TLS, `session` is the session begun on `socket` (one reference of it
// is the connection's now), and `received` the encrypted bytes read and not
// yet decrypted.
std::shared_ptr<WsConnection> make_server_ws_connection(boost::asio::ip::tcp::socket socket, ssl_st* session,
                                                        std::string_view received, std::string remote,
                                                        std::size_t message_max, std::string_view early);

}  // namespace lumenrift::devstack

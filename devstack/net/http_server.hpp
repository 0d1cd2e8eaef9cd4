#pragma once
// A small HTTP/1.1 server on one IPv4 address (127.0.0.1 unless told), plain
// or TLS, for the devstack's web service and relays. Each connection runs on
// its own strand; requests are answered by a synchronous handler, WebSocket
// upgrades are handed over.

#include "result.hpp"
#include "runtime/executor_fwd.hpp"
#include "tls/ssl_context_fwd.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace lumenrift::devstack {

class WsConnection;  // an accepted WebSocket (net/ws_connection.hpp)

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

struct HttpHandler {
    // Answers one request. Keep-alive and content length are set afterwards.
    std::function<HttpResponse(const HttpRequest&)> respond;
    // Takes an accepted WebSocket; absent: upgrades are answered 404.
    std::function<void(std::shared_ptr<WsConnection>, const HttpRequest&)> upgrade;
};

struct HttpServerOptions {
    std::uint16_t port = 0;                             // 0: the system chooses
    std::shared_ptr<boost::asio::ssl::context> tls;     // null: plain HTTP
    std::size_t max_websocket_message = 4 * 1024 * 1024 + 1024;
    boost::asio::ip::address_v4 address = boost::asio::ip::address_v4::loopback();
};

// Starts listening on the options' address and returns the bound port; runs
// until the io_context stops.
Result<std::uint16_t> start_http_server(boost::asio::io_context& context, const HttpServerOptions& options,
                                        HttpHandler handler);

// Helpers for handlers.
HttpResponse json_response(const HttpRequest& request, unsigned status, std::string body);
HttpResponse text_response(const HttpRequest& request, unsigned status, std::string content_type, std::string body);

}  // namespace lumenrift::devstack

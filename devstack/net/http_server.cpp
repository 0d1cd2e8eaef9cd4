/*
 * Serves HTTP requests and WebSocket upgrades on a listening port, plain or over TLS.
 * start_http_server opens the port at once and leaves accept_loop running on the context; that
 * loop starts a coroutine for each client, which with TLS does the handshake first. serve then
 * reads requests one after another from the stream and answers them through the handler, until an
 * error, a close or an upgrade. An upgrade takes the socket, and any TLS session, out of the
 * stream and hands them to the handler as a WsConnection. The connections share one const handler
 * and may call it from different threads.
 */
#include "net/http_server.hpp"

#include "log.hpp"
#include "net/as_result.hpp"
#include "net/server_ws_connection.hpp"
#include "net/ws_connection.hpp"
#include "runtime/connection_executor.hpp"
#include "encoding/websocket_handshake.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <chrono>

namespace lumenrift::devstack {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Set anew before each request, so it covers the idle wait for that request, reading it and
// writing its answer together. The TLS handshake has a period of its own.
constexpr auto request_timeout = std::chrono::seconds(30);
constexpr std::size_t request_body_limit = 1024 * 1024;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Gives serve the TCP layer of either stream type, where the timeouts and the socket are.
beast::tcp_stream& lowest(PlainStream& stream) { return stream; }
beast::tcp_stream& lowest(TlsStream& stream) { return stream.next_layer(); }

// The accepted WebSocket: over a plain connection the socket itself, without
// the HTTP stream's timer bookkeeping on every read and write.
std::shared_ptr<WsConnection> accepted(PlainStream stream, std::string remote, std::size_t message_max,
                                       std::string_view early) {
    return make_server_ws_connection(stream.release_socket(), nullptr, std::string_view(), std::move(remote),
                                     message_max, early);
}
// Over TLS the connection carries on with the session the stream began,
// with the encrypted bytes the stream had passed to it and it had not yet
// decrypted. A client speaks only once it has the answer to its upgrade, so
// the stream has nothing more of its own by then.
std::shared_ptr<WsConnection> accepted(TlsStream stream, std::string remote, std::size_t message_max,
                                       std::string_view early) {
    // The stream drops its reference to the session when it is destroyed at the end of this
    // function. The extra one keeps the session alive and belongs to the new connection.
    SSL* session = stream.native_handle();
    SSL_up_ref(session);
    std::string received;
    // The stream feeds the session through memory, so encrypted bytes may wait there that the
    // socket will not deliver again; left behind, they would break the TLS record sequence. With
    // 5000 bytes waiting, the loop takes 4096 and then 904.
    BIO* from_stream = SSL_get_rbio(session);
    for (char chunk[4096]; BIO_ctrl_pending(from_stream) > 0;) {
        const int n = BIO_read(from_stream, chunk, sizeof chunk);
        // Ends the loop if nothing could be read, and keeps a negative count out of the cast
        // below.
        if (n <= 0) break;
        received.append(chunk, static_cast<std::size_t>(n));
    }
    return make_server_ws_connection(stream.next_layer().release_socket(), session, received, std::move(remote),
                                     message_max, early);
}

// The parameters are taken by value because the coroutine outlives the call that starts it. It is
// one template for both streams; only lowest and accepted differ between them.
template <class Stream>
asio::awaitable<void> serve(Stream stream, std::shared_ptr<const HttpHandler> handler, HttpServerOptions options,
                            std::string remote) {
    // Lives across requests: what was read beyond the end of one request is the start of the next.
    beast::flat_buffer buffer;
    for (;;) {
        // A parser reads a single message, so each request gets a new one, with its limit set
        // before reading.
        http::request_parser<http::string_body> parser;
        parser.body_limit(request_body_limit);
        lowest(stream).expires_after(request_timeout);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, as_result);
        (void)n;
        if (ec == http::error::body_limit) {
            // Say why before hanging up, rather than leaving an empty reply.
            HttpResponse refused{http::status::payload_too_large, parser.get().version()};
            refused.set(http::field::content_type, "application/json");
            refused.body() = R"({"error":"The request body is too large."})";
            // The rest of the body is still unread, so the start of a next request could not be
            // found on this connection.
            refused.keep_alive(false);
            refused.prepare_payload();
            co_await http::async_write(stream, refused, as_result);
            log_line("refused a request body over the limit from " + remote);
            break;
        }
        // Covers a client that has closed, a timeout and malformed HTTP alike; none of them gets
        // an answer.
        if (ec) break;
        HttpRequest request = parser.release();

        // Without an upgrade function in the handler, the request goes on to the 404 below.
        if (websocket::is_upgrade(request) && handler->upgrade) {
            const auto key = request[http::field::sec_websocket_key];
            if (key.empty() || request[http::field::sec_websocket_version] != "13") {
                HttpResponse refused = json_response(request, 400, R"({"error":"Not a WebSocket version 13 upgrade."})");
                // Tells the client which version it may try instead.
                refused.set(http::field::sec_websocket_version, "13");
                refused.keep_alive(false);
                refused.prepare_payload();
                co_await http::async_write(stream, refused, as_result);
                break;
            }
            // Sent through the stream, before the socket is taken out of it, so that over TLS it
            // is still encrypted in sequence.
            const auto answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Accept: " +
                                encoding::websocket::accept_for_key(key) + "\r\n\r\n";
            auto [accept_ec, written] = co_await asio::async_write(stream, asio::buffer(answer), as_result);
            (void)written;
            if (accept_ec) co_return;
            // An open connection ends when either side ends it, not by an
            // idle timer that every read would set again.
            lowest(stream).expires_never();
            // Bytes that came in behind the upgrade request. This is a view into buffer, which
            // lasts only until serve returns, so the connection has to copy them while it is being
            // made.
            const std::string_view early(static_cast<const char*>(buffer.data().data()), buffer.size());
            // The stream is moved from here on, which is why serve returns instead of going on to
            // the shutdown at its end.
            handler->upgrade(accepted(std::move(stream), std::move(remote), options.max_websocket_message, early), request);
            co_return;
        }

        HttpResponse response = websocket::is_upgrade(request) ? json_response(request, 404, R"({"error":"No WebSocket here."})")
                                                               : handler->respond(request);
        // Follows the client's wish, whatever the handler set. prepare_payload then derives
        // Content-Length from the finished body; without it a client on a kept connection could
        // not tell where the answer ends.
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        auto [write_ec, written] = co_await http::async_write(stream, response, as_result);
        (void)written;
        if (write_ec || !response.keep_alive()) break;
    }
    error_code ignored;
    lowest(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<const HttpHandler> handler,
                                  HttpServerOptions options) {
    const auto executor_of_server = acceptor.get_executor();
    for (;;) {
        // Each connection, and an agent's players with it, stays on one worker thread.
        auto [ec, socket] = co_await acceptor.async_accept(runtime::connection_executor(executor_of_server), as_result);
        // Only operation_aborted ends the loop; after another error it goes on to the next client.
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            continue;
        }
        error_code ignored;
        const auto peer = socket.remote_endpoint(ignored);
        std::string remote = peer.address().to_string() + ":" + std::to_string(peer.port());
        // Small messages leave at once instead of waiting for earlier ones to be acknowledged.
        socket.set_option(tcp::no_delay(true), ignored);
        // Taken before the socket is moved into the coroutine below.
        auto executor = socket.get_executor();
        if (options.tls) {
            // The handshake runs in the connection's own coroutine, so a slow client does not hold
            // up accepting others. The copy of options keeps the TLS context alive as long as the
            // connection.
            asio::co_spawn(
                executor,
                [socket = std::move(socket), handler, options, remote]() mutable -> asio::awaitable<void> {
                    TlsStream stream(beast::tcp_stream(std::move(socket)), *options.tls);
                    stream.next_layer().expires_after(request_timeout);
                    auto [handshake_ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, as_result);
                    if (handshake_ec) co_return;
                    co_await serve(std::move(stream), handler, options, remote);
                },
                asio::detached);
        } else {
            asio::co_spawn(executor, serve(PlainStream(std::move(socket)), handler, options, std::move(remote)),
                           asio::detached);
        }
    }
}

}  // namespace

// Returns the port really bound, which matters when options.port is 0. Each step runs only if
// those before it succeeded, so ec still holds the first failure when the message is built.
Result<std::uint16_t> start_http_server(asio::io_context& context, const HttpServerOptions& options, HttpHandler handler) {
    error_code ec;
    tcp::acceptor acceptor(context);
    const tcp::endpoint endpoint(options.address, options.port);
    acceptor.open(endpoint.protocol(), ec);
    // Has to precede bind. It lets a restarted process take its port again while old connections
    // linger in TIME_WAIT.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return fail("Cannot listen on " + options.address.to_string() + ":" + std::to_string(options.port) + ": " +
                    ec.message());
    // Read now, because the next statement moves the acceptor away.
    const std::uint16_t port = acceptor.local_endpoint().port();
    asio::co_spawn(context, accept_loop(std::move(acceptor), std::make_shared<const HttpHandler>(std::move(handler)), options),
                   asio::detached);
    return port;
}

HttpResponse json_response(const HttpRequest& request, unsigned status, std::string body) {
    return text_response(request, status, "application/json", std::move(body));
}

// Takes the request's HTTP version, and leaves Content-Length and keep-alive to the caller, as
// serve sets them.
HttpResponse text_response(const HttpRequest& request, unsigned status, std::string content_type, std::string body) {
    HttpResponse response{static_cast<http::status>(status), request.version()};
    response.set(http::field::content_type, content_type);
    response.set(http::field::cache_control, "no-store");
    response.body() = std::move(body);
    return response;
}

}  // namespace lumenrift::devstack

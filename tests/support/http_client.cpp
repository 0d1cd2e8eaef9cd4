/*
 * Runs one HTTP call from start to finish on the calling thread. A fresh stream is connected, for
 * TLS also verified and handshaken, and then handed to one shared template that writes the request
 * and parses the answer. The plain and the TLS path therefore differ only in how the stream is set
 * up. Failures come back as a Result whose text names the step that broke, and no connection or
 * state is kept between calls.
 */
#include "support/http_client.hpp"

#include "json/layout.hpp"
#include "json/read.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>

namespace lumenrift::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto limit = std::chrono::seconds(10);

http::request<http::string_body> make_request(std::uint16_t port, const HttpCall& call) {
    http::request<http::string_body> request{http::string_to_verb(call.method), call.target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::connection, "close");
    if (!call.bearer.empty()) request.set(http::field::authorization, "Bearer " + call.bearer);
    if (!call.body.empty()) {
        request.set(http::field::content_type, call.content_type);
        request.body() = call.body;
    }
    // Has to follow the body assignment, because it derives Content-Length from the body's size. A
    // POST without a body still gets "Content-Length: 0", a GET without one gets no such header.
    request.prepare_payload();
    return request;
}

// Names are lowered so that HttpReply::header can use an exact map lookup. A field that occurs
// twice keeps its last value only: of two Set-Cookie lines, the second survives.
HttpReply make_reply(const http::response<http::string_body>& response) {
    HttpReply reply;
    reply.status = response.result_int();
    for (const auto& field : response) {
        std::string name(field.name_string());
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        reply.headers[name] = std::string(field.value());
    }
    reply.body = response.body();
    return reply;
}

// A template, so that the plain and the TLS stream share it. Any status counts as success here: a
// 404 or 500 is a reply for the test to inspect, and only a failed write or read gives a failure.
template <class Stream>
Result<HttpReply> exchange(Stream& stream, std::uint16_t port, const HttpCall& call) {
    boost::system::error_code ec;
    auto request = make_request(port, call);
    http::write(stream, request, ec);
    if (ec) return fail("Cannot send the request: " + ec.message());
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response, ec);
    if (ec) return fail("Cannot read the answer: " + ec.message());
    return make_reply(response);
}

// `to` must be a literal address, since no name is looked up: "localhost" fails with "is not an
// address" before anything is dialled.
Status connect(beast::tcp_stream& stream, std::uint16_t port, const std::string& to = "127.0.0.1") {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(to, ec);
    if (ec) return fail(to + " is not an address");
    stream.expires_after(limit);
    stream.connect(tcp::endpoint(address, port), ec);
    if (ec) return fail("Cannot connect to port " + std::to_string(port) + ": " + ec.message());
    return {};
}

}  // namespace

// The argument is compared as it stands: "content-type" finds the header, "Content-Type" gives the
// empty string.
std::string HttpReply::header(const std::string& lower_case_name) const {
    const auto found = headers.find(lower_case_name);
    return found == headers.end() ? std::string() : found->second;
}

std::optional<boost::json::object> HttpReply::json() const { return json::parse_object(body); }

// The context is never run, as blocking calls need no event loop. It is declared before the stream
// so that it outlives it.
Result<HttpReply> http_request(std::uint16_t port, const HttpCall& call) {
    asio::io_context context;
    beast::tcp_stream stream(context);
    if (auto connected = connect(stream, port); !connected) return connected.failure();
    return exchange(stream, port, call);
}

Result<HttpReply> https_request(std::uint16_t port, const HttpCall& call, const TlsTrust& trust) {
    try {
        asio::io_context context;
        asio::ssl::context tls(asio::ssl::context::tls_client);
        tls.set_verify_mode(asio::ssl::verify_peer);
        boost::system::error_code ec;
        // With an empty ca_file no roots are loaded and `ec` stays clear, so the call goes on and
        // the handshake then rejects the server's certificate.
        if (!trust.ca_file.empty()) tls.load_verify_file(trust.ca_file.string(), ec);
        if (ec) return fail("Cannot read " + trust.ca_file.string() + ": " + ec.message());

        beast::ssl_stream<beast::tcp_stream> stream(context, tls);
        // Adds the name check to the chain check, and must be in place before the handshake, where
        // both happen.
        stream.set_verify_callback(asio::ssl::host_name_verification(trust.host));
        // Server names are sent for host names only; an address is not a name.
        boost::system::error_code not_an_address;
        asio::ip::make_address(trust.host, not_an_address);
        if (not_an_address) SSL_set_tlsext_host_name(stream.native_handle(), trust.host.c_str());
        if (auto connected = connect(beast::get_lowest_layer(stream), port, trust.address); !connected) return connected.failure();
        stream.handshake(asio::ssl::stream_base::client, ec);
        if (ec) return fail("TLS handshake failed: " + ec.message());
        return exchange(stream, port, call);
    } catch (const std::exception& error) {
        return fail(std::string("TLS client failed: ") + error.what());
    }
}

HttpCall get(std::string target, std::string bearer) {
    HttpCall call;
    call.target = std::move(target);
    call.bearer = std::move(bearer);
    return call;
}

HttpCall post(std::string target, const boost::json::object& body, std::string bearer) {
    HttpCall call;
    call.method = "POST";
    call.target = std::move(target);
    call.body = json::to_compact(body);
    call.bearer = std::move(bearer);
    return call;
}

// `body` must already be form-encoded, as it is sent unchanged. The content type replaces the JSON
// default, but make_request sends it only with a body that is not empty.
HttpCall form_post(std::string target, std::string body) {
    HttpCall call;
    call.method = "POST";
    call.target = std::move(target);
    call.body = std::move(body);
    call.content_type = "application/x-www-form-urlencoded";
    return call;
}

}  // namespace lumenrift::testing

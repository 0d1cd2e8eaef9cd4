/*
 * Plays prepared HTTP replies on a loopback port, with one thread running the io_context. Control
 * goes round a chain of completion handlers: accept, read until the request is whole, record it,
 * reply or stay silent, accept again. As one connection is handled at a time, a single socket and
 * one set of request fields serve them all. The test's thread shares the request list, under the
 * mutex, and the atomic connection count.
 */
#include "support/scripted_http_server.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/write.hpp>

#include <stdexcept>

namespace lumenrift::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// A reply becomes a one-element list that repeats for each connection; no reply becomes an empty
// list, which reply_for answers with null.
ScriptedHttpServer::ScriptedHttpServer(std::optional<std::string> reply)
    : ScriptedHttpServer(reply ? std::vector<std::string>{std::move(*reply)} : std::vector<std::string>{}, true) {}

ScriptedHttpServer::ScriptedHttpServer(ThenSilent script) : ScriptedHttpServer(std::move(script.replies), false) {}

// The settings are complete before the serving thread starts.
ScriptedHttpServer::ScriptedHttpServer(std::vector<std::string> replies, bool repeat_last)
    : replies_(std::move(replies)), repeat_last_(repeat_last) {
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    error_code ec;
    acceptor_.open(loopback.protocol(), ec);
    if (!ec) acceptor_.bind(loopback, ec);
    if (!ec) acceptor_.listen(16, ec);
    if (ec) throw std::runtime_error("cannot listen: " + ec.message());
    port_ = acceptor_.local_endpoint().port();
    // The first accept is queued before the thread starts, since run() returns at once when it has
    // no work.
    accept_next();
    thread_ = std::thread([this] { context_.run(); });
}

// Whatever is still pending is dropped with the context; the sockets close
// as they go.
ScriptedHttpServer::~ScriptedHttpServer() {
    // A pending accept would keep run() going, so the join must come after the stop.
    context_.stop();
    thread_.join();
}

std::vector<std::string> ScriptedHttpServer::requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
}

// Each line in `headers` must bring its own CRLF, as in "x-a: 1\r\n", because the CRLF that ends
// the head follows directly.
std::string ScriptedHttpServer::reply_with(int status, const std::string& body, const std::string& headers) {
    return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\ncontent-length: " + std::to_string(body.size()) +
           "\r\nconnection: close\r\n" + headers + "\r\n" + body;
}

// With two replies, index 2 gets the second again if repeat_last_ is set, and null otherwise. The
// pointer stays valid because replies_ is not changed after construction.
const std::string* ScriptedHttpServer::reply_for(std::size_t index) const {
    if (index < replies_.size()) return &replies_[index];
    if (repeat_last_ && !replies_.empty()) return &replies_.back();
    return nullptr;
}

void ScriptedHttpServer::accept_next() {
    acceptor_.async_accept(client_, [this](error_code ec) {
        if (ec) return;
        reply_ = reply_for(static_cast<std::size_t>(connections_++));
        request_.clear();
        // npos means the length is not known yet; as the largest size it also keeps the reading
        // going until the head is complete.
        wanted_ = std::string::npos;
        read_request();
    });
}

void ScriptedHttpServer::read_request() {
    client_.async_read_some(asio::buffer(chunk_), [this](error_code ec, std::size_t n) {
        request_.append(chunk_.data(), n);
        const auto head_end = request_.find("\r\n\r\n");
        if (head_end != std::string::npos && wanted_ == std::string::npos) {
            std::size_t body_length = 0;
            // Leaving out the first letter accepts either case of it. The pattern is 15 characters
            // long, hence the offset to the number.
            const auto at = request_.find("ontent-Length: ");
            const auto at_lower = request_.find("ontent-length: ");
            const auto found = at != std::string::npos ? at : at_lower;
            if (found != std::string::npos && found < head_end) body_length = std::stoul(request_.substr(found + 15));
            // With the blank line found at 40 and a body of 10, the request is whole at 40 + 4 +
            // 10 = 54 bytes.
            wanted_ = head_end + 4 + body_length;
        }
        // A client that ends the stream early gets its answer all the same.
        if (!ec && request_.size() < wanted_) return read_request();
        answer();
    });
}

void ScriptedHttpServer::answer() {
    {
        // Recorded before the reply goes out, so a client that has its answer finds the request in
        // requests().
        const std::lock_guard lock(mutex_);
        requests_.push_back(request_);
    }
    if (reply_ == nullptr) {
        silent_clients_.push_back(std::move(client_));  // keep it open and say nothing
        client_ = tcp::socket(context_);
        return accept_next();
    }
    asio::async_write(client_, asio::buffer(*reply_), [this](error_code, std::size_t) {
        error_code ignored;
        client_.shutdown(tcp::socket::shutdown_send, ignored);
        client_.close(ignored);
        accept_next();
    });
}

}  // namespace lumenrift::testing

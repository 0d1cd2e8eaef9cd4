/*
 * Gives tests blocking calls on top of asynchronous socket operations. A connect or receive is
 * started on the peer's own io_context, which is then driven until a condition holds or the time
 * is up; sends are plain blocking calls. No thread runs in the background, so pending operations
 * make progress only while a call is driving the context. Whatever outlasts a call, such as
 * surplus stream bytes or an unfinished datagram receive, lives in the peer's State and serves the
 * next call.
 */
#include "support/loopback_peers.hpp"

#include "support/run_until.hpp"
#include "support/socket_reader.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <optional>

namespace lumenrift::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

// Bounds connecting only; the reads and receives take their limit from the caller.
constexpr auto peer_step_timeout = 10s;

}  // namespace

// Binds to ::1 instead of only opening an IPv6 socket, since a system may support the protocol
// without having that address. Port 0 lets the system choose, so the probe cannot clash with a
// port in use.
bool has_ipv6_loopback() {
    asio::io_context context;
    tcp::acceptor probe(context);
    error_code ec;
    probe.open(tcp::v6(), ec);
    if (!ec) probe.bind(tcp::endpoint(asio::ip::address_v6::loopback(), 0), ec);
    return !ec;
}

// --- TcpPeer -----------------------------------------------------------------------

struct TcpPeer::State : SocketReader {};

TcpPeer::TcpPeer() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to delete it.
TcpPeer::~TcpPeer() = default;

Status TcpPeer::connect(std::uint16_t port, Loopback loopback) {
    return connect_to(loopback == Loopback::v4 ? "127.0.0.1" : "::1", port);
}

Status TcpPeer::connect_to(const std::string& text, std::uint16_t port) {
    error_code invalid;
    const auto address = asio::ip::make_address(text, invalid);
    if (invalid) return fail("connect: " + text + " is not an address");
    // Shared with the handler because a connect that timed out is still pending when this function
    // returns, and a reference to a local would dangle. An empty optional means unfinished; one
    // holding a zero error code means connected.
    auto result = std::make_shared<std::optional<error_code>>();
    state_->socket.async_connect(tcp::endpoint(address, port),
                                 [result](error_code ec) { *result = ec; });
    if (!run_until(state_->context, [&] { return result->has_value(); }, peer_step_timeout)) return fail("connect: timed out");
    if (**result) return fail("connect: " + (*result)->message());
    error_code ignored;
    // Lets small writes leave at once instead of waiting to be merged. A refusal is ignored, as
    // the connection works without it.
    state_->socket.set_option(tcp::no_delay(true), ignored);
    return {};
}

Status TcpPeer::send(std::string_view bytes) {
    error_code ec;
    asio::write(state_->socket, asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) return fail("send: " + ec.message());
    return {};
}

// Bytes beyond `size` stay in `received` for the next read: with 10 buffered and 4 asked for, 4
// are returned and 6 kept. The count is tested before `ended`, so a stream that closed after
// delivering enough still succeeds. A failed read removes nothing.
Result<std::string> TcpPeer::read_exactly(std::size_t size, std::chrono::milliseconds timeout) {
    State& s = *state_;
    s.receive_until([&] { return s.received.size() >= size; }, timeout);
    if (s.received.size() < size) {
        return fail(s.ended ? "read: the stream ended after " + std::to_string(s.received.size()) + " bytes"
                            : "read: timed out");
    }
    std::string bytes = s.received.substr(0, size);
    s.received.erase(0, size);
    return bytes;
}

Result<std::string> TcpPeer::read_to_end(std::chrono::milliseconds timeout) {
    State& s = *state_;
    // The condition is never met, so only the end of the stream or the timeout stops the wait.
    // Bytes left over from read_exactly are part of the result.
    s.receive_until([] { return false; }, timeout);
    if (!s.ended) return fail("read: timed out before the end of the stream");
    return std::exchange(s.received, {});
}

std::string TcpPeer::local_address() const {
    error_code ec;
    const auto local = state_->socket.local_endpoint(ec);
    const auto address = local.address().to_string();
    return (local.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(local.port());
}

void TcpPeer::close() {
    error_code ignored;
    state_->socket.close(ignored);
}

// --- UdpPeer -----------------------------------------------------------------------

struct UdpPeer::State {
    asio::io_context context;
    udp::socket socket{context, udp::endpoint(asio::ip::address_v4::loopback(), 0)};
    // Larger than the biggest UDP payload over IPv4 (65,507 bytes), so no datagram is cut short.
    // Like `source`, it is a member because a receive that timed out still writes to it later.
    std::array<char, 64 * 1024> buffer{};
    udp::endpoint source;
    bool receiving = false;
    std::optional<Datagram> arrived;
    std::optional<error_code> failed;
};

UdpPeer::UdpPeer() : state_(std::make_unique<State>()) {}
UdpPeer::~UdpPeer() = default;

Status UdpPeer::send_to(std::uint16_t port, std::string_view bytes) { return send_to("127.0.0.1", port, bytes); }

Status UdpPeer::send_to(const std::string& text, std::uint16_t port, std::string_view bytes) {
    error_code ec;
    // Accepts IPv4 only, because the socket is bound to an IPv4 address.
    const auto address = asio::ip::make_address_v4(text, ec);
    if (ec) return fail("send: " + text + " is not an IPv4 address");
    state_->socket.send_to(asio::buffer(bytes.data(), bytes.size()), udp::endpoint(address, port), 0, ec);
    if (ec) return fail("send: " + ec.message());
    return {};
}

Result<Datagram> UdpPeer::receive(std::chrono::milliseconds timeout) {
    State& s = *state_;
    // Starts a receive only when none is pending and no datagram waits. After a timeout
    // `receiving` stays true, so the next call waits for the same operation; a second one would
    // share its buffer and `source`.
    if (!s.receiving && !s.arrived) {
        s.receiving = true;
        s.socket.async_receive_from(asio::buffer(s.buffer), s.source, [&s](error_code ec, std::size_t n) {
            s.receiving = false;
            if (ec) {
                s.failed = ec;
                return;
            }
            s.arrived = Datagram{std::string(s.buffer.data(), n), s.source.port()};
        });
    }
    if (!run_until(s.context, [&] { return !s.receiving; }, timeout)) return fail("receive: timed out");
    // Once `receiving` is false the handler has set either `failed` or `arrived`. Taking the value
    // out empties the slot, so an error is reported once and the next call starts a new receive.
    if (s.failed) return fail("receive: " + std::exchange(s.failed, std::nullopt)->message());
    return *std::exchange(s.arrived, std::nullopt);
}

}  // namespace lumenrift::testing

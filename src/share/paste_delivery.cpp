#include "share/paste_delivery.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <string>

namespace lumenrift::share {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::string_view no_longer_waiting =
    "The sign-in is no longer waiting. Start the sign-in again and use the new link.";
constexpr std::string_view not_accepted = "The sign-in did not accept that address.";

constexpr std::size_t answer_head_size = 12;  // "HTTP/1.1 200"

// Runs the one operation started on `context` for at most `limit`; a late
// operation is ended by closing the socket. False when it failed or was late.
bool finish_within(asio::io_context& context, tcp::socket& socket, std::chrono::milliseconds limit,
                   const bool& done, const error_code& ec) {
    context.restart();
    context.run_for(limit);
    if (!done) {
        error_code ignored;
        socket.close(ignored);
        context.restart();
        context.run();
        return false;
    }
    return !ec;
}

}  // namespace

std::optional<std::string> deliver_pasted_address(std::string_view path, std::uint16_t port,
                                                  const PasteTimings& timings) {
    asio::io_context context;
    tcp::socket socket(context);
    error_code ec;
    bool done = false;

    socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), [&](error_code result) {
        ec = result;
        done = true;
    });
    if (!finish_within(context, socket, timings.connect, done, ec)) return std::string(no_longer_waiting);

    const auto port_text = std::to_string(port);
    std::string request;
    request.reserve(path.size() + 64);
    request.append("GET ").append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1:").append(port_text);
    request.append("\r\nConnection: close\r\n\r\n");

    // The request and the first bytes of the answer share the read limit: a
    // listener that takes the request but never answers is as gone as one
    // that never takes it.
    std::array<char, answer_head_size> answer{};
    done = false;
    asio::async_write(socket, asio::buffer(request), [&](error_code result, std::size_t) {
        if (result) {
            ec = result;
            done = true;
            return;
        }
        asio::async_read(socket, asio::buffer(answer), [&](error_code read_result, std::size_t) {
            ec = read_result;
            done = true;
        });
    });
    if (!finish_within(context, socket, timings.read, done, ec)) return std::string(no_longer_waiting);

    if (std::string_view(answer.data() + 9, 3) == "200") return std::nullopt;
    return std::string(not_accepted);
}

}  // namespace lumenrift::share

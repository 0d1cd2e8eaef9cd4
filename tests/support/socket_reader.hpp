#pragma once
// A blocking test client's TCP socket with one read kept pending: what
// arrived collects in `received`, and `ended` tells how the stream ended.

#include "support/run_until.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <string>

namespace lumenrift::testing {

struct SocketReader {
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket{context};
    std::array<char, 64 * 1024> chunk{};
    std::string received;
    bool reading = false;
    std::optional<boost::system::error_code> ended;  // set once the stream ended

    // Keeps one read pending; returns when `enough` holds, the stream ended or time ran out.
    template <class Enough>
    void receive_until(Enough enough, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!enough() && !ended) {
            if (!reading) {
                reading = true;
                socket.async_read_some(boost::asio::buffer(chunk), [this](boost::system::error_code ec, std::size_t n) {
                    reading = false;
                    received.append(chunk.data(), n);
                    if (ec) ended = ec;
                });
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds(0) || !run_until(context, [this] { return !reading; }, left)) return;
        }
    }
};

}  // namespace lumenrift::testing

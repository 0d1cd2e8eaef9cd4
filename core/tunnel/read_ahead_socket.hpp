#pragma once
// A TCP socket that reads ahead. The WebSocket layer reads a frame header,
// then its payload, then the next header: two system calls per frame, each
// followed by a trip through the reactor. Here one call takes whatever has
// arrived, up to the buffer's size, and the small reads are served from it.
// A read at least as big as the buffer, with nothing buffered, goes straight
// to the socket. Only the relay socket includes this (it pulls in Asio's
// composed operations).

#include "tunnel/message_buffer.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <cstddef>
#include <utility>

namespace lumenrift::tunnel {

class ReadAheadSocket {
public:
    using executor_type = boost::asio::any_io_executor;
    using next_layer_type = boost::asio::ip::tcp::socket;
    using lowest_layer_type = boost::asio::ip::tcp::socket::lowest_layer_type;

    // Bytes taken from the system in one read at most.
    static constexpr std::size_t read_size = 131'072;

    explicit ReadAheadSocket(const executor_type& executor) : socket_(executor) {}

    executor_type get_executor() { return socket_.get_executor(); }
    next_layer_type& next_layer() { return socket_; }
    lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }

    // Bytes read from the system and not yet handed on.
    std::size_t buffered() const { return ahead_.size() - taken_; }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return socket_.async_write_some(buffers, std::forward<Token>(token));
    }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            ReadOp<MutableBuffers>{*this, buffers}, token, socket_);
    }

private:
    template <class MutableBuffers>
    struct ReadOp {
        enum class Step { start, serve, filled, direct };

        ReadAheadSocket& owner;
        MutableBuffers buffers;
        Step step = Step::start;

        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}, std::size_t count = 0) {
            namespace asio = boost::asio;
            switch (step) {
                case Step::start:
                    if (owner.buffered() > 0 || asio::buffer_size(buffers) == 0) {
                        // Never completes inside the call that started it.
                        step = Step::serve;
                        asio::post(owner.socket_.get_executor(), std::move(self));
                        return;
                    }
                    if (asio::buffer_size(buffers) >= read_size) {
                        step = Step::direct;
                        owner.socket_.async_read_some(buffers, std::move(self));
                        return;
                    }
                    step = Step::filled;
                    owner.ahead_.reserve(read_size);
                    owner.socket_.async_read_some(asio::buffer(owner.ahead_.data(), read_size), std::move(self));
                    return;
                case Step::direct:
                    self.complete(ec, count);
                    return;
                case Step::filled:
                    if (ec) {
                        self.complete(ec, 0);
                        return;
                    }
                    owner.ahead_.set_size(count);
                    owner.taken_ = 0;
                    break;
                case Step::serve:
                    break;
            }
            const auto served = asio::buffer_copy(
                buffers, asio::buffer(owner.ahead_.data() + owner.taken_, owner.buffered()));
            owner.taken_ += served;
            self.complete(boost::system::error_code{}, served);
        }
    };

    boost::asio::ip::tcp::socket socket_;
    MessageBuffer ahead_;
    std::size_t taken_ = 0;
};

}  // namespace lumenrift::tunnel

#pragma once
// The listener on 127.0.0.1 that the sign-in page sends the browser back to.
// Each accepted connection is read, answered and closed by its own task; a
// valid callback is then handed to whoever started the listener.

#include "account/callback_request.hpp"
#include "result.hpp"
#include "runtime/task_end.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace lumenrift::account {

// Takes a callback's result; called on the connection's strand, after the
// browser got its answer.
using CallbackDelivery = std::function<void(CallbackResult)>;

class CallbackListener : public std::enable_shared_from_this<CallbackListener> {
public:
    // Listens on 127.0.0.1 on a port of the system's choice. The listener and
    // every connection run on strands of `executor`.
    static Result<std::shared_ptr<CallbackListener>> open(const boost::asio::any_io_executor& executor);

    CallbackListener(boost::asio::any_io_executor executor, boost::asio::ip::tcp::acceptor acceptor,
                     std::uint16_t port)
        : executor_(std::move(executor)), acceptor_(std::move(acceptor)), port_(port) {}

    std::uint16_t port() const { return port_; }

    // Accepts until closed. `read_timeout` counts from each connection's accept.
    // A fault in its tasks is told to `on_fault`, and ends the wait as a
    // failure ("unreachable").
    void start(std::chrono::milliseconds read_timeout, CallbackDelivery deliver, runtime::FaultSink on_fault);

    // Stops accepting; connections already accepted finish on their own. Any thread.
    void close();

private:
    const boost::asio::any_io_executor executor_;
    boost::asio::ip::tcp::acceptor acceptor_;  // on its own strand
    const std::uint16_t port_;
};

// Reads one request head, answers it with the page (a callback) or 404
// (anything else), and shuts the connection down; then hands on the result.
// Gives up silently, answering nothing, when the peer closes first, the head
// grows past `callback_request_limit` or `read_timeout` passes.
boost::asio::awaitable<void> handle_callback_connection(boost::asio::ip::tcp::socket socket,
                                                        std::chrono::milliseconds read_timeout,
                                                        CallbackDelivery deliver);

}  // namespace lumenrift::account

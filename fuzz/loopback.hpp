#pragma once
// The io_context and the listening socket on 127.0.0.1 that a socket target
// uses for the whole process. Each input starts its coroutines and runs them
// until every one has ended, so that nothing is left for the next input.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace lumenrift::fuzz {

struct Loopback {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor{context};

    Loopback();
    static Loopback& get();
    // The coroutine on `context`; an exception from it is a fault.
    void spawn(boost::asio::awaitable<void> task);
    // Until every coroutine spawned has ended.
    void run();
};

// Lets the other coroutines take a few turns, so that the peer reads what
// was just written before the next piece comes.
boost::asio::awaitable<void> let_others_run();

}  // namespace lumenrift::fuzz

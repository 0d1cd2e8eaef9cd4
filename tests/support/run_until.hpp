#pragma once
// Runs a private io_context of a blocking test client until a condition holds
// or a deadline passes. Operations still pending at the deadline stay
// pending: the next call picks them up, so nothing is ever cancelled half way.

#include <boost/asio/io_context.hpp>

#include <chrono>

namespace lumenrift::testing {

template <class Done>
bool run_until(boost::asio::io_context& context, Done done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    context.restart();
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (context.run_one_until(deadline) == 0 && context.stopped()) break;
    }
    return done();
}

}  // namespace lumenrift::testing

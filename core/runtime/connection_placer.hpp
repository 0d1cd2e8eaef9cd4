#pragma once
// Where new connections run: the worker contexts handed out in turn. Each
// listed executor is run by exactly one thread, so a connection placed on one
// is serial by itself and needs no strand and no lock; and a socket is only
// ever used from one thread: sends of one loopback socket from threads on
// different processors can reach the peer out of order, which TCP takes for
// loss. Its owner passes it to whoever starts connections.

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <vector>

namespace lumenrift::runtime {

class ConnectionPlacer {
public:
    // At least one executor.
    explicit ConnectionPlacer(std::vector<boost::asio::any_io_executor> executors);
    ConnectionPlacer(const ConnectionPlacer&) = delete;
    ConnectionPlacer& operator=(const ConnectionPlacer&) = delete;

    // The executor of a new connection: the next one in turn. Any thread.
    boost::asio::any_io_executor next();
    const std::vector<boost::asio::any_io_executor>& executors() const { return executors_; }

private:
    const std::vector<boost::asio::any_io_executor> executors_;
    std::atomic<unsigned> next_turn_{0};
};

}  // namespace lumenrift::runtime

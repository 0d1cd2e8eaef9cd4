#pragma once
// The task of one datagram peer: a local UDP socket of its own that sends the
// peer's datagrams to the local server and passes the server's answers back
// towards the relay, until the peer has been quiet for the idle limit.

#include "sync/queue.hpp"
#include "tunnel/tunnel_input.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace lumenrift::tunnel {

struct DatagramTaskArgs {
    OriginRef origin;
    bool voice = false;
    boost::asio::ip::udp::endpoint target;
    QueueReceiver<std::string> to_local;
    QueueSender<TunnelInput> outbound;  // the session's inbox
    std::uint64_t session_tag = 0;
    std::chrono::milliseconds idle_limit{60'000};
};

class DatagramLink;

class DatagramTask {
public:
    DatagramTask() = default;
    explicit DatagramTask(std::shared_ptr<DatagramLink> link) : link_(std::move(link)) {}

    // Ends the task without a word to the session. Any thread.
    void cancel() const;

private:
    std::shared_ptr<DatagramLink> link_;
};

DatagramTask start_datagram_task(const boost::asio::any_io_executor& executor, DatagramTaskArgs args);

// Where the local socket binds for a given local server: loopback for a
// loopback server, otherwise every address of the same family; port 0.
boost::asio::ip::udp::endpoint datagram_bind_address(const boost::asio::ip::address& target);

}  // namespace lumenrift::tunnel

#pragma once
// One datagram peer, on the tunnel's executor: a local UDP socket of its own
// that sends the peer's datagrams to the local server as they arrive from the
// relay (a datagram the system cannot take at once is lost, never queued)
// and passes the server's answers straight to the session's relay writer,
// until the peer has been quiet for the idle limit.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace lumenrift::tunnel {

struct SessionState;

class DatagramPeer {
public:
    DatagramPeer(SessionState& session, std::string conn, bool voice, boost::asio::ip::udp::endpoint target);
    DatagramPeer(const DatagramPeer&) = delete;
    DatagramPeer& operator=(const DatagramPeer&) = delete;

    // Opens the local socket; false when the system refused it.
    bool open();
    // The peer's task, once open: receives from the local server until the
    // peer ends.
    boost::asio::awaitable<void> run();
    // One datagram to the local server, now or not at all.
    void send(std::span<const char> datagram);
    // Ends the peer without a word to the session.
    void cancel();

    const std::string conn;
    const bool voice;

private:
    boost::asio::awaitable<void> receive_from_local();
    boost::asio::awaitable<void> watch_idle();
    // True for the call that ended the peer.
    bool end();
    void end_by_itself();

    SessionState& session_;
    boost::asio::ip::udp::endpoint target_;
    boost::asio::ip::udp::socket socket_;
    boost::asio::steady_timer idle_;
    std::chrono::steady_clock::time_point last_pass_ = std::chrono::steady_clock::now();
    bool ended_ = false;
};

// Where the local socket binds for a given local server: loopback for a
// loopback server, otherwise every address of the same family; port 0.
boost::asio::ip::udp::endpoint datagram_bind_address(const boost::asio::ip::address& target);

}  // namespace lumenrift::tunnel

#pragma once
// The remote UDP peers of one agent. Each source address on each of the
// agent's UDP sockets is one peer with its own conn; a peer is forgotten when
// the agent closes it or after a quiet spell.

#include "relay/conn_id.hpp"

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumenrift::devstack {

using Clock = std::chrono::steady_clock;

struct DatagramPeer {
    ConnId id;
    std::size_t socket = 0;  // which of the agent's UDP sockets it talks to
    bool voice = false;
    boost::asio::ip::udp::endpoint source;
    Clock::time_point last_active;
};

class DatagramPeers {
public:
    // Enough for any game; beyond it new sources are ignored until others go quiet.
    static constexpr std::size_t capacity = 4096;

    // The peer sending from `source` to `socket`, made on its first datagram;
    // null when the table is full.
    DatagramPeer* find_or_add(std::size_t socket, bool voice, const boost::asio::ip::udp::endpoint& source,
                              Clock::time_point now);
    DatagramPeer* find(std::string_view conn);
    void forget(std::string_view conn);
    // Removes and returns the peers quiet since before `cutoff`.
    std::vector<DatagramPeer> forget_idle(Clock::time_point cutoff);
    void clear();
    std::size_t size() const { return by_conn_.size(); }

private:
    ConnTable<DatagramPeer> by_conn_;
    std::map<std::pair<std::size_t, boost::asio::ip::udp::endpoint>, std::string> by_source_;
};

}  // namespace lumenrift::devstack

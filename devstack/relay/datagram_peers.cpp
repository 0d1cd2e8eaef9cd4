/*
 * Keeps an agent's UDP peers in two tables: one owns each peer under its conn, the other leads
 * from socket and source address to that conn. Both change together, since a source entry without
 * its peer would make find_or_add() throw.
 */
#include "relay/datagram_peers.hpp"

namespace lumenrift::devstack {

DatagramPeer* DatagramPeers::find_or_add(std::size_t socket, bool voice, const boost::asio::ip::udp::endpoint& source,
                                         Clock::time_point now) {
    // Looked up before the capacity check, so known sources keep working when the table is full.
    // `now` marks new peers only; a known peer's `last_active` is left alone.
    const auto known = by_source_.find({socket, source});
    if (known != by_source_.end()) return &by_conn_.at(known->second);
    if (by_conn_.size() >= capacity) return nullptr;
    DatagramPeer peer{fresh_conn_id(), socket, voice, source, now};
    by_source_.emplace(std::pair{socket, source}, peer.id.text);
    const auto [added, inserted] = by_conn_.emplace(peer.id.text, std::move(peer));
    (void)inserted;
    return &added->second;
}

DatagramPeer* DatagramPeers::find(std::string_view conn) {
    const auto found = by_conn_.find(conn);
    return found == by_conn_.end() ? nullptr : &found->second;
}

void DatagramPeers::forget(std::string_view conn) {
    const auto found = by_conn_.find(conn);
    if (found == by_conn_.end()) return;
    by_source_.erase({found->second.socket, found->second.source});
    by_conn_.erase(found);
}

std::vector<DatagramPeer> DatagramPeers::forget_idle(Clock::time_point cutoff) {
    std::vector<DatagramPeer> idle;
    for (auto it = by_conn_.begin(); it != by_conn_.end();) {
        // A peer last active exactly at `cutoff` stays.
        if (it->second.last_active < cutoff) {
            by_source_.erase({it->second.socket, it->second.source});
            idle.push_back(std::move(it->second));
            it = by_conn_.erase(it);
        } else {
            ++it;
        }
    }
    return idle;
}

void DatagramPeers::clear() {
    by_conn_.clear();
    by_source_.clear();
}

}  // namespace lumenrift::devstack

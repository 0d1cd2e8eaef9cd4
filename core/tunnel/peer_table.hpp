#pragma once
// A session's player connections or datagram peers: the open ones by the
// relay's id, and every peer, open or closed, until its task has ended. The
// table owns the peers, so a peer's coroutines never outlive it; the session
// awaits all_ended before it goes, so none outlives the session either.
// Only code on the tunnel's executor touches it.

#include "runtime/task_end.hpp"
#include "runtime/wakeup.hpp"
#include "tunnel/binary_frame.hpp"
#include "tunnel/table_entries.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumenrift::tunnel {

template <class Peer>
class PeerTable {
public:
    struct Entry {
        Peer* peer = nullptr;
        std::optional<BinaryId> binary_id;
    };

    explicit PeerTable(const boost::asio::any_io_executor& executor) : executor_(executor), last_ended_(executor) {}
    PeerTable(const PeerTable&) = delete;
    PeerTable& operator=(const PeerTable&) = delete;

    // Open peers.
    std::size_t size() const { return open_.size(); }
    const IdTable<Entry>& open_peers() const { return open_; }
    bool contains(std::string_view conn) const { return open_.contains(conn); }
    Peer* find(std::string_view conn) const {
        const auto found = open_.find(conn);
        return found == open_.end() ? nullptr : found->second.peer;
    }
    // The entry of `peer` while it is open.
    const Entry* entry_of(std::string_view conn, const Peer& peer) const {
        const auto found = open_.find(conn);
        if (found == open_.end() || found->second.peer != &peer) return nullptr;
        return &found->second;
    }

    // `peer` opens as `conn`, which is not open.
    Peer& open(std::string_view conn, std::unique_ptr<Peer> peer) {
        auto& added = *peer;
        open_.insert_or_assign(std::string(conn), Entry{&added, binary_id_of(conn)});
        owned_.emplace(&added, std::move(peer));
        return added;
    }
    // Runs the task of `peer`, opened here; once it has ended the peer is
    // closed (if it still was open) and destroyed. `end` hears a fault.
    void start(Peer& peer, boost::asio::awaitable<void> task, runtime::TaskEnd end) {
        boost::asio::co_spawn(executor_, std::move(task),
                              [this, &peer, end = std::move(end)](const std::exception_ptr& fault) {
                                  end(fault);
                                  task_ended(peer);
                              });
    }
    // Takes `conn` off the open peers; it lives on until its task has ended.
    // Null when `conn` is not open.
    Peer* close(std::string_view conn) {
        const auto found = open_.find(conn);
        if (found == open_.end()) return nullptr;
        auto* peer = found->second.peer;
        open_.erase(found);
        return peer;
    }
    // Every open peer, taken off.
    std::vector<Peer*> close_all() {
        std::vector<Peer*> closed;
        closed.reserve(open_.size());
        for (const auto& [conn, entry] : open_) closed.push_back(entry.peer);
        open_.clear();
        return closed;
    }
    // Returns once no peer is left (every task started has ended), or when
    // cancelled.
    boost::asio::awaitable<void> all_ended() {
        const auto state = co_await boost::asio::this_coro::cancellation_state;
        while (!owned_.empty() && state.cancelled() == boost::asio::cancellation_type::none)
            co_await last_ended_.wait();
    }

private:
    void task_ended(Peer& peer) {
        if (entry_of(peer.conn, peer)) open_.erase(peer.conn);
        owned_.erase(&peer);
        if (owned_.empty()) last_ended_.notify();
    }

    boost::asio::any_io_executor executor_;
    IdTable<Entry> open_;
    std::unordered_map<const Peer*, std::unique_ptr<Peer>> owned_;
    runtime::Wakeup last_ended_;
};

}  // namespace lumenrift::tunnel

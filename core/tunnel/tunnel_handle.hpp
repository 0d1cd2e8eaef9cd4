#pragma once
// The handle shared by a tunnel's owner and its task. The owner reads the
// flags, counters and rank at any time and changes only `stop_requested`
// (through request_stop); everything else belongs to the tunnel.

#include "sync/queue.hpp"
#include "tunnel/tunnel_event.hpp"

#include <boost/json/value.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace lumenrift::tunnel {

// A present value is sent to the relay as one text frame; an absent one ends
// the tunnel.
using TunnelCommand = std::optional<boost::json::value>;

class TunnelHandle {
public:
    explicit TunnelHandle(QueueSender<TunnelEvent> events) : events_(std::move(events)) {}

    void emit(TunnelEvent event) const {
        emitted_.fetch_add(1, std::memory_order_relaxed);
        events_.push(std::move(event));
    }
    // Events emitted so far; lock-free, unlike events_waiting.
    std::uint64_t events_emitted() const { return emitted_.load(std::memory_order_relaxed); }
    // Events emitted that the owner has not taken yet.
    std::size_t events_waiting() const { return events_.waiting(); }

    // Each lock is held only for a copy or a swap.
    std::optional<std::string> rank() const {
        const std::lock_guard lock(rank_mutex_);
        return rank_;
    }
    void set_rank(std::optional<std::string> rank) {
        const std::lock_guard lock(rank_mutex_);
        rank_ = std::move(rank);
    }
    // Puts the command on the current queue; dropped when there is none.
    void send_command(TunnelCommand command) const {
        std::optional<QueueSender<TunnelCommand>> sender;
        {
            const std::lock_guard lock(command_mutex_);
            sender = command_sender_;
        }
        if (sender) sender->push(std::move(command));
    }
    // A new start's queue replaces the previous one, which then closes once
    // its task lets go of its copy.
    void replace_command_sender(QueueSender<TunnelCommand> sender) {
        std::optional<QueueSender<TunnelCommand>> previous(std::move(sender));
        const std::lock_guard lock(command_mutex_);
        command_sender_.swap(previous);
    }

    std::atomic<std::uint32_t> public_bedrock_port{0};
    std::atomic<std::uint32_t> public_voice_port{0};
    std::atomic<std::uint64_t> player_count{0};
    std::atomic<std::uint64_t> datagram_count{0};
    std::atomic<bool> running{false};
    std::atomic<bool> online{false};
    std::atomic<bool> binary_frames{false};
    std::atomic<bool> stop_requested{false};

private:
    QueueSender<TunnelEvent> events_;
    mutable std::atomic<std::uint64_t> emitted_{0};
    mutable std::mutex command_mutex_;
    std::optional<QueueSender<TunnelCommand>> command_sender_;
    mutable std::mutex rank_mutex_;
    std::optional<std::string> rank_;
};

struct CreatedTunnel {
    std::shared_ptr<TunnelHandle> handle;
    QueueReceiver<TunnelEvent> events;
};

// All flags false, counters and ports 0, no rank, no command queue.
CreatedTunnel create_tunnel();

void send_command(const TunnelHandle& handle, TunnelCommand command);
// Asks the relay to forget this tunnel's public address name.
void release_name(const TunnelHandle& handle);
// Only the first call while the tunnel runs does anything.
void request_stop(TunnelHandle& handle);
// Ends a run: clears `online` and sends State "stopped" then Stopped, once.
void finish_tunnel(TunnelHandle& handle);

}  // namespace lumenrift::tunnel

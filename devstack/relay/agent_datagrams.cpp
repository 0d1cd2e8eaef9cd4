#include "relay/agent_datagrams.hpp"

#include "net/as_result.hpp"
#include "net/binary_frame.hpp"
#include "relay/relay_core.hpp"
#include "relay/relay_messages.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

namespace lumenrift::devstack {

namespace asio = boost::asio;
using asio::ip::udp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t max_datagram = 2048;

}  // namespace

AgentDatagrams::AgentDatagrams(std::shared_ptr<AgentState> agent)
    : agent_(std::move(agent)), expiry_timer_(agent_->executor) {}

void AgentDatagrams::start(Sockets sockets) {
    sockets_ = std::move(sockets);
    auto self = shared_from_this();
    const auto spawn = [&](auto task) { asio::co_spawn(agent_->executor, std::move(task), LogEscape{agent_->relay}); };
    bool any = false;
    for (std::size_t which = 0; which < socket_count; ++which) {
        if (!sockets_[which]) continue;
        any = true;
        spawn([self, which] { return self->receive_loop(static_cast<Socket>(which)); });
    }
    if (any) spawn([self] { return self->expire_loop(); });
}

void AgentDatagrams::close() {
    error_code ignored;
    for (auto& socket : sockets_) {
        if (socket) socket->close(ignored);
    }
    expiry_timer_.cancel();
    peers_.clear();
    counted();
}

asio::awaitable<void> AgentDatagrams::receive_loop(Socket which) {
    auto& socket = *sockets_[which];
    const auto& agent = *agent_;
    // One byte more than allowed, so that an oversized datagram shows as such
    // instead of arriving cut short.
    std::string buffer(net::binary_header_size + max_datagram + 1, '\0');
    udp::endpoint source;
    for (;;) {
        while (agent.stalled && !agent.ended) co_await agent_->flow.wait();
        if (agent.ended) break;
        auto [ec, size] = co_await socket.async_receive_from(
            asio::buffer(buffer.data() + net::binary_header_size, max_datagram + 1), source, as_result);
        if (agent.ended) break;
        if (ec == asio::error::connection_refused) continue;  // an earlier answer found nobody listening
        if (ec) {
            agent.log("stopped receiving datagrams: " + ec.message());
            break;
        }
        while (agent.stalled && !agent.ended) co_await agent_->flow.wait();
        if (agent.ended) break;
        if (size == 0) continue;
        if (size > max_datagram) {
            agent.log("ignored a datagram of more than 2048 bytes from " + source.address().to_string() + ":" +
                      std::to_string(source.port()));
            continue;
        }
        from_peer(which, source, buffer, size);
    }
}

void AgentDatagrams::from_peer(Socket which, const udp::endpoint& source, std::string& buffer, std::size_t size) {
    // Datagrams go ahead of the players' bytes; the outbox drops those that
    // would arrive after the game stopped caring for them.
    if (agent_->closing) return;
    const bool voice = which == voice_socket;
    const auto now = Clock::now();
    auto* peer = peers_.find_or_add(which, voice, source, now);
    if (peer == nullptr) return;
    peer->last_active = now;
    if (agent_->registration.binary_frames) {
        net::write_binary_header(buffer.data(), voice ? net::binary_kind_voice_datagram : net::binary_kind_datagram, peer->id.bytes);
        agent_->outbox.push_datagram(OutFrame{buffer.substr(0, net::binary_header_size + size), true});
    } else {
        const std::string_view payload(buffer.data() + net::binary_header_size, size);
        agent_->outbox.push_datagram(
            OutFrame{payload_message(voice ? "voice_udp" : "udp", peer->id.text, bytes_of(payload)), false});
    }
    counted();
}

void AgentDatagrams::to_peer(std::string_view conn, bool voice, std::span<const std::uint8_t> bytes) {
    auto* peer = peers_.find(conn);
    if (peer == nullptr || peer->voice != voice) {
        agent_->log(std::string("ignored a ") + (voice ? "voice " : "") + "datagram for an unknown peer " + shown(conn));
        return;
    }
    if (bytes.empty() || bytes.size() > max_datagram) {
        agent_->log("ignored a datagram of " + std::to_string(bytes.size()) + " bytes for " + shown(conn));
        return;
    }
    peer->last_active = Clock::now();
    // Sent without waiting (the socket does not block): a full buffer loses this datagram only.
    error_code ignored;
    sockets_[peer->socket]->send_to(asio::buffer(bytes.data(), bytes.size()), peer->source, 0, ignored);
}

void AgentDatagrams::close_peer(std::string_view conn, bool voice) {
    const auto* peer = peers_.find(conn);
    if (peer != nullptr && peer->voice == voice) peers_.forget(conn);
    counted();
}

asio::awaitable<void> AgentDatagrams::expire_loop() {
    const auto idle = agent_->relay->options().udp_idle_timeout;
    // Looking four times per idle period forgets a peer at most a quarter late.
    const auto period = std::max<std::chrono::milliseconds>(idle / 4, 1ms);
    for (;;) {
        expiry_timer_.expires_after(period);
        auto [ec] = co_await expiry_timer_.async_wait(as_result);
        (void)ec;
        if (agent_->ended) break;
        if (agent_->stalled) continue;  // nothing moves, so nobody could have kept a peer alive
        for (const auto& peer : peers_.forget_idle(Clock::now() - idle)) {
            // With the relay's own messages: a datagram of this peer still
            // waiting has waited a whole idle period, far longer than the
            // outbox lets one wait, so it is dropped, never sent after this.
            agent_->outbox.push_control_text(conn_message(peer.voice ? "voice_udp_close" : "udp_close", peer.id.text));
        }
        counted();
    }
}

}  // namespace lumenrift::devstack

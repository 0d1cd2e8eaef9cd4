/*
 * Makes a tunnel's handle with its event queue, passes a stop request to the tunnel as an absent
 * command and reports the end of a run as two events.
 */
#include "tunnel/tunnel_handle.hpp"

#include <boost/json/object.hpp>

namespace lumenrift::tunnel {

CreatedTunnel create_tunnel() {
    auto [sender, receiver] = make_queue<TunnelEvent>();
    return CreatedTunnel{std::make_shared<TunnelHandle>(std::move(sender)), std::move(receiver)};
}

void send_command(const TunnelHandle& handle, TunnelCommand command) { handle.send_command(std::move(command)); }

void release_name(const TunnelHandle& handle) {
    send_command(handle, boost::json::value(boost::json::object{{"type", "release_name"}}));
}

void request_stop(TunnelHandle& handle) {
    if (!handle.running.load()) return;
    bool expected = false;
    if (handle.stop_requested.compare_exchange_strong(expected, true)) send_command(handle, std::nullopt);
}

void finish_tunnel(TunnelHandle& handle) {
    // Of several concurrent callers the exchange lets one through; `online` is cleared before the
    // events go out, so their reader does not find the old value.
    if (!handle.running.exchange(false)) return;
    handle.online = false;
    handle.emit(event::State{"stopped"});
    handle.emit(event::Stopped{});
}

}  // namespace lumenrift::tunnel

#pragma once
// What the launcher hears of one tunnel event by itself. The events that
// change the command's own state (Online, Name's saving, Stopped) are the
// command's to act on; here they give no line, except the name itself.

#include "share/host_event.hpp"
#include "tunnel/tunnel_event.hpp"

#include <optional>
#include <string_view>

namespace lumenrift::share {

// `play_host` is the region's host, which the voice-chat address shares.
std::optional<HostEvent> tunnel_event_line(const tunnel::TunnelEvent& event, std::string_view play_host);

}  // namespace lumenrift::share

#pragma once
// One line of text per tunnel event, first word lower case, so that a shell
// script can wait for "state online" or read "online <port>".

#include "tunnel/tunnel_event.hpp"

#include <string>

namespace lumenrift::bench {

// "state online", "online 40123", "players 3", "log Connected. Registering…", …
std::string event_line(const tunnel::TunnelEvent& event);

}  // namespace lumenrift::bench

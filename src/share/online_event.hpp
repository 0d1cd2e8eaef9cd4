#pragma once
// The `online` line that tells the launcher where players reach the shared
// server: the saved address name when it lives on this region's relay, else
// the play host and public port; plus the Bedrock address when the relay gave
// one. Printed only when it changes.

#include "share/host_event.hpp"
#include "share/saved_address.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumenrift::share {

// The public ports of the current relay session.
struct PublicPorts {
    std::uint16_t port = 0;
    std::optional<std::uint16_t> bedrock_port;
};

// Where the tunnel's region sends players, and what is saved for the server.
struct PublicPlace {
    std::string play_host;
    std::string region;  // code of the region the tunnel runs in
};

event::Online online_event(const PublicPorts& ports, const PublicPlace& place, const SavedAddress& saved);

class OnlineEventTracker {
public:
    // The line to print now: none while offline (which also forgets the last
    // one, so that coming back online prints again) or when it would repeat
    // the last printed one.
    std::optional<event::Online> update(const std::optional<PublicPorts>& online_ports, const PublicPlace& place,
                                        const SavedAddress& saved);

private:
    std::optional<event::Online> last_printed_;
};

}  // namespace lumenrift::share

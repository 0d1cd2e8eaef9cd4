/*
 * Builds the event that tells where players connect and holds back repeats. online_event picks the
 * address from the current ports, place and saved name; OnlineEventTracker compares the result
 * with the last one it returned, so its caller may ask after any change.
 */
#include "share/online_event.hpp"

namespace lumenrift::share {

namespace {

bool same_place(const std::optional<HostPort>& a, const std::optional<HostPort>& b) {
    if (!a || !b) return !a && !b;
    return a->host == b->host && a->port == b->port;
}

}  // namespace

event::Online online_event(const PublicPorts& ports, const PublicPlace& place, const SavedAddress& saved) {
    event::Online online;
    if (!saved.name.empty() && saved.region == place.region) {
        online.address = saved.address;
    } else {
        online.address = place.play_host + ":" + std::to_string(ports.port);
    }
    if (ports.bedrock_port) online.bedrock = HostPort{place.play_host, *ports.bedrock_port};
    return online;
}

std::optional<event::Online> OnlineEventTracker::update(const std::optional<PublicPorts>& online_ports,
                                                        const PublicPlace& place, const SavedAddress& saved) {
    if (!online_ports) {
        last_printed_.reset();
        return std::nullopt;
    }
    auto next = online_event(*online_ports, place, saved);
    // Address and Bedrock place must both match: a Bedrock port that appears later prints the line
    // again under an unchanged address.
    if (last_printed_ && last_printed_->address == next.address && same_place(last_printed_->bedrock, next.bedrock))
        return std::nullopt;
    last_printed_ = next;
    return next;
}

}  // namespace lumenrift::share

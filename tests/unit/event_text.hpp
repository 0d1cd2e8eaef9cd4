#pragma once
// An event's line as the tests compare it.

#include "share/host_event.hpp"

#include <optional>
#include <string>

namespace lumenrift::share {

// The event's JSON without its line feed; empty for no event.
inline std::string text_of(const std::optional<HostEvent>& event) {
    if (!event) return {};
    auto line = event_line(*event);
    line.pop_back();
    return line;
}

}  // namespace lumenrift::share

#pragma once

#include <string>
#include <vector>

namespace lumenrift::regions {

// One row of the region table.
struct Region {
    std::string code;                      // "in", "eu" or "la"
    std::string name;                      // display name
    std::vector<std::string> relay_urls;   // wss:// bases, in the order they are tried
    std::vector<std::string> status_urls;  // https:// status endpoints, same order
    std::string play_host;                 // where players reach tunnels of this region
};

}  // namespace lumenrift::regions

#pragma once
// The region a tunnel starts with, chosen without blocking the runtime.

#include "runtime/blocking_pool_fwd.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace lumenrift::regions {

struct ResolvedRegion {
    std::vector<std::string> relay_urls;  // tried in this order
    std::string play_host;
    std::string code;
};

// `resolve_region` on the pool for blocking work. Any failure of the choice
// gives the first row of the table.
boost::asio::awaitable<ResolvedRegion> resolve_region_async(boost::asio::thread_pool& blocking_pool,
                                                            std::string requested, std::string address_region);

}  // namespace lumenrift::regions

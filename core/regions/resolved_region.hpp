#pragma once
// The region a tunnel starts with, chosen without blocking the runtime.

#include "http/request_cancel.hpp"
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

// `resolve_region` on the pool for blocking work, its probes ended by
// `cancel`. Any failure of the choice gives the first row of the table.
boost::asio::awaitable<ResolvedRegion> resolve_region_async(boost::asio::thread_pool& blocking_pool,
                                                            http::RequestCancel cancel, std::string requested,
                                                            std::string address_region);

}  // namespace lumenrift::regions

#pragma once
// The checks of the relays: each region's status endpoints, timed as the
// automatic choice times them, the region that choice would make, and a
// WebSocket handshake with every relay, closed again without registering.

#include "diagnose/check.hpp"
#include "regions/region.hpp"
#include "regions/status_probe.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace lumenrift::diagnose {

inline constexpr std::chrono::milliseconds relay_limit{5000};

// Blocking: the status endpoints of every row at once
// (`regions::run_rows_at_once`).
std::vector<regions::RegionTime> time_regions(const std::vector<regions::Region>& table);

// One line per region, then the automatic choice.
std::vector<Check> region_checks(const std::vector<regions::Region>& table, const std::vector<regions::RegionTime>& times);

// A relay's line: `base` is one of its region's relay addresses, the
// `number`th (from 1). A host name is looked up on `lookups`, whose lookups
// end within the limit, unlike the system's own.
boost::asio::awaitable<Check> check_relay(const regions::Region& region, std::string base, std::size_t number,
                                          boost::asio::thread_pool& lookups);

}  // namespace lumenrift::diagnose

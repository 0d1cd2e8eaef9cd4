#pragma once
// All rows of the region table probed at once, one thread per row.

#include "regions/region.hpp"
#include "result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumenrift::regions {

// A row's time in milliseconds, or nothing when it is unreachable.
using RowTime = std::optional<std::uint64_t>;
using RegionProbe = std::function<RowTime(const std::vector<std::string>& status_urls)>;

// The times in table order. Every thread is joined before it returns; fails
// when a probe ended with an error rather than a time or nothing.
Result<std::vector<RowTime>> probe_rows(const std::vector<Region>& table, const RegionProbe& probe);

}  // namespace lumenrift::regions

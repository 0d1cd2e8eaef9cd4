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

// Runs `work(row)` for rows 0 to rows - 1 at once, one thread each, and joins
// them all. Fails when a thread could not start (later rows do not run) or
// `work` threw; an error never escapes a thread.
Status run_rows_at_once(std::size_t rows, const std::function<void(std::size_t row)>& work);

// The times in table order. Every thread is joined before it returns; fails
// when a probe ended with an error rather than a time or nothing.
Result<std::vector<RowTime>> probe_rows(const std::vector<Region>& table, const RegionProbe& probe);

}  // namespace lumenrift::regions

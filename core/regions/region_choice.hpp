#pragma once
// Which region a tunnel uses: the one it names, else the one its saved public
// address belongs to, else the one whose relays answer fastest.

#include "regions/parallel_probe.hpp"
#include "regions/region.hpp"
#include "regions/status_probe.hpp"
#include "result.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace lumenrift::regions {

// The row with the smallest time; on equal times the earlier row. Nothing
// when no row has a time.
std::optional<std::size_t> fastest_row(const std::vector<RowTime>& times);

// Blocking: probes only when neither text is a region code, and then falls
// back to the first row when no region answers. Fails only when a probe
// ended with an error.
Result<Region> resolve_region(std::string_view requested, std::string_view address_region,
                              std::chrono::milliseconds limit = status_limit, const http::RequestCancel& cancel = {});

}  // namespace lumenrift::regions

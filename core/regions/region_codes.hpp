#pragma once
// The region codes a tunnel may name, and the table row behind each.

#include "regions/region.hpp"

#include <string_view>

namespace lumenrift::regions {

// True exactly for "in", "eu" and "la": case matters, and "auto" is not a code.
bool is_region_code(std::string_view text);

// The row of the settled table with that code. Only for codes that
// `is_region_code` accepted: any other code is a programming error and ends
// the process.
const Region& region_by_code(std::string_view code);

}  // namespace lumenrift::regions

#include "regions/region_codes.hpp"

#include "settings/settings.hpp"

#include <cstdlib>

namespace lumenrift::regions {

bool is_region_code(std::string_view text) { return text == "in" || text == "eu" || text == "la"; }

const Region& region_by_code(std::string_view code) {
    for (const auto& region : settings::current().regions) {
        if (region.code == code) return region;
    }
    // Callers check the code first and the table always holds all three rows.
    std::abort();
}

}  // namespace lumenrift::regions

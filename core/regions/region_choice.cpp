#include "regions/region_choice.hpp"

#include "regions/region_codes.hpp"
#include "settings/settings.hpp"

namespace lumenrift::regions {

std::optional<std::size_t> fastest_row(const std::vector<RowTime>& times) {
    std::optional<std::size_t> pick;
    for (std::size_t row = 0; row < times.size(); ++row) {
        if (!times[row]) continue;
        if (!pick || *times[row] < *times[*pick]) pick = row;
    }
    return pick;
}

Result<Region> resolve_region(std::string_view requested, std::string_view address_region,
                              std::chrono::milliseconds limit, const http::RequestCancel& cancel) {
    if (is_region_code(requested)) return region_by_code(requested);
    // A saved public address only works in its own region, even for "auto".
    if (is_region_code(address_region)) return region_by_code(address_region);

    const auto& table = settings::current().regions;
    auto times = probe_rows(table, [limit, &cancel](const std::vector<std::string>& status_urls) {
        return measure_region(status_urls, limit, cancel);
    });
    if (!times) return times.failure();
    // Offline, every region fails alike; the relay session reports the trouble.
    const std::size_t row = fastest_row(*times).value_or(0);
    return table[row];
}

}  // namespace lumenrift::regions

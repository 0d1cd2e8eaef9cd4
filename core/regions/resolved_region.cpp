/*
 * Runs the blocking region choice on the pool and reduces the chosen region to what a tunnel
 * needs. An error result and an exception both leave the choice empty, and the first region in the
 * settings then takes its place, so the table must not be empty.
 */
#include "regions/resolved_region.hpp"

#include "regions/region_choice.hpp"
#include "runtime/blocking_pool.hpp"
#include "settings/settings.hpp"

#include <optional>

namespace lumenrift::regions {

namespace {

ResolvedRegion resolved_from(const Region& region) {
    return ResolvedRegion{region.relay_urls, region.play_host, region.code};
}

}  // namespace

boost::asio::awaitable<ResolvedRegion> resolve_region_async(boost::asio::thread_pool& blocking_pool,
                                                            http::RequestCancel cancel, std::string requested,
                                                            std::string address_region) {
    std::optional<Region> chosen;
    try {
        // The captured parameters live in this coroutine's frame, which outlasts the awaited work,
        // so the references hold on the pool's thread.
        chosen = co_await runtime::run_blocking(blocking_pool, [&]() -> std::optional<Region> {
            auto result = resolve_region(requested, address_region, status_limit, cancel);
            if (!result) return std::nullopt;
            return std::move(result).value();
        });
    } catch (...) {
        // Treated like a failed choice below: a tunnel still gets a region.
    }
    co_return resolved_from(chosen ? *chosen : settings::current().regions.front());
}

}  // namespace lumenrift::regions

#include "regions/parallel_probe.hpp"

#include <atomic>
#include <system_error>
#include <thread>

namespace lumenrift::regions {

Result<std::vector<RowTime>> probe_rows(const std::vector<Region>& table, const RegionProbe& probe) {
    std::vector<RowTime> times(table.size());
    std::atomic<bool> abnormal{false};
    std::vector<std::thread> threads;
    threads.reserve(table.size());
    for (std::size_t row = 0; row < table.size(); ++row) {
        try {
            threads.emplace_back([&, row] {
                // An error must not escape the thread: it would end the process.
                try {
                    times[row] = probe(table[row].status_urls);
                } catch (...) {
                    abnormal = true;
                }
            });
        } catch (const std::system_error&) {
            abnormal = true;
            break;
        }
    }
    for (auto& thread : threads) thread.join();
    if (abnormal) return fail("Choosing a region failed: a probe ended unexpectedly.");
    return times;
}

}  // namespace lumenrift::regions

/*
 * Runs one job per row on its own thread and turns the outcome into a single status once the
 * threads are joined. Exceptions become one shared flag that is read after the joins, and
 * probe_rows builds on this by giving each row its own slot in a presized vector.
 */
#include "regions/parallel_probe.hpp"

#include <atomic>
#include <system_error>
#include <thread>

namespace lumenrift::regions {

Status run_rows_at_once(std::size_t rows, const std::function<void(std::size_t row)>& work) {
    std::atomic<bool> abnormal{false};
    std::vector<std::thread> threads;
    threads.reserve(rows);
    for (std::size_t row = 0; row < rows; ++row) {
        try {
            threads.emplace_back([&, row] {
                // An error must not escape the thread: it would end the process.
                try {
                    work(row);
                } catch (...) {
                    abnormal = true;
                }
            });
        } catch (const std::system_error&) {
            abnormal = true;
            break;
        }
    }
    // Threads already started are joined even after a failed start: destroying a joinable
    // std::thread ends the process, and they still use the locals by reference.
    for (auto& thread : threads) thread.join();
    if (abnormal) return fail("a probe ended unexpectedly.");
    return {};
}

Result<std::vector<RowTime>> probe_rows(const std::vector<Region>& table, const RegionProbe& probe) {
    std::vector<RowTime> times(table.size());
    const auto ran = run_rows_at_once(table.size(), [&](std::size_t row) { times[row] = probe(table[row].status_urls); });
    if (!ran) return fail("Choosing a region failed: " + ran.error());
    return times;
}

}  // namespace lumenrift::regions

/*
 * Prints findings in a fixed order while doing the slow ones at once. The data folder, the key,
 * the service and the tunnel list are checked one after another, as the list needs both a key and
 * an answering service. Then the region timings run on a thread of their own, and the relay and
 * tunnel checks run as coroutines on one io_context, each filling a slot set aside for it. When
 * all have ended, the slots are reported in table order and the summary gives the result.
 */
#include "diagnose/diagnose_command.hpp"

#include "diagnose/check_report.hpp"
#include "diagnose/local_checks.hpp"
#include "diagnose/region_checks.hpp"
#include "diagnose/service_checks.hpp"
#include "diagnose/tunnel_checks.hpp"
#include "runtime/task_end.hpp"
#include "settings/settings.hpp"
#include "share/event_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>

#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace lumenrift::diagnose {

namespace {

namespace asio = boost::asio;

// Prints each check as it is added and keeps it for the summary, so the order of the `add` calls
// is the order of the output.
class Report {
public:
    explicit Report(bool json) : json_(json) {}

    void add(Check check) {
        share::write_stdout_line(json_ ? json_line(check) : console_line(check));
        checks_.push_back(std::move(check));
    }
    void add(std::vector<Check> checks) {
        for (auto& check : checks) add(std::move(check));
    }
    // The summary line; true when nothing was wrong.
    bool finish() {
        const auto sum = summary(checks_);
        share::write_stdout_line(json_ ? json_line(sum) : console_line(sum));
        return sum.verdict == Check::ok;
    }

private:
    bool json_;
    std::vector<Check> checks_;
};

// Starts `task` on `context`, its check landing in `slot`; a fault of the
// program becomes the slot's problem rather than passing unseen.
template <class Task>
void spawn_check(asio::io_context& context, std::optional<Check>& slot, Check on_fault, Task task) {
    // The callable itself is handed over, not the awaitable it would return: co_spawn keeps it
    // alive until the coroutine ends, and with it the captures that the coroutine's body reads.
    // `slot` is held by reference, so it must stay in place until then.
    asio::co_spawn(context, std::move(task),
                   [&slot, on_fault = std::move(on_fault)](const std::exception_ptr& fault, std::optional<Check> check) mutable {
                       if (fault) {
                           on_fault.verdict = Check::problem;
                           on_fault.detail = runtime::fault_line("diagnose", fault);
                           slot = std::move(on_fault);
                           return;
                       }
                       slot = std::move(check);
                   });
}

}  // namespace

bool run_diagnose(const DiagnoseOptions& options) {
    Report report(options.json);
    report.add(check_data_folder(options.data_folder, options.agent));
    auto key = check_agent_key(options.data_folder, options.agent);
    report.add(key.check);
    auto service = check_service();
    // Read now, as the check is moved away on the next line.
    const bool service_answered = service.verdict == Check::ok;
    report.add(std::move(service));
    std::vector<runner::TunnelDefinition> tunnels;
    bool listed = false;
    if (!key.key) {
        report.add(Check{"tunnel-list", "Tunnel list", Check::skipped, "this computer is not linked."});
    } else if (!service_answered) {
        report.add(Check{"tunnel-list", "Tunnel list", Check::skipped, "the web service cannot be reached."});
    } else {
        auto list = check_tunnel_list(*key.key, options.agent);
        report.add(list.check);
        listed = list.tunnels.has_value();
        if (listed) tunnels = std::move(*list.tunnels);
    }

    // The rest at once: each region's status on a thread of its own, the
    // relays and the game servers on one context run here.
    const auto& table = settings::current().regions;
    std::vector<regions::RegionTime> times;
    // One slot per check. Neither vector may change size once checks have been spawned, since the
    // completion handlers hold references into them.
    std::vector<std::optional<Check>> relays, games(tunnels.size());
    {
        // Without a thread of their own, they are timed after the rest.
        std::jthread status;
        try {
            status = std::jthread([&] { times = time_regions(table); });
        } catch (const std::system_error&) {
        }
        asio::io_context context;
        std::size_t relay_count = 0;
        for (const auto& region : table) relay_count += region.relay_urls.size();
        relays.resize(relay_count);
        // One thread per relay, and still one when the table lists no relays.
        asio::thread_pool lookups(std::max<std::size_t>(relay_count, 1));
        std::size_t slot = 0;
        for (const auto& region : table)
            for (std::size_t i = 0; i < region.relay_urls.size(); ++i) {
                // The first relay goes by the region's code alone and later ones are counted from
                // two: "relay:eu", then "relay:eu:2".
                const auto id = "relay:" + region.code + (i ? ":" + std::to_string(i + 1) : "");
                spawn_check(context, relays[slot++], Check{id, "Relay " + region.code, {}, {}},
                            [&region, &lookups, i]() -> asio::awaitable<std::optional<Check>> {
                                co_return co_await check_relay(region, region.relay_urls[i], i + 1, lookups);
                            });
            }
        for (std::size_t i = 0; i < tunnels.size(); ++i)
            spawn_check(context, games[i],
                        Check{"tunnel:" + std::to_string(tunnels[i].id), "Tunnel " + std::to_string(tunnels[i].id), {}, {}},
                        [&tunnels, i]() -> asio::awaitable<std::optional<Check>> {
                            co_return co_await check_tunnel(tunnels[i]);
                        });
        // Runs the relay and tunnel checks on this thread and returns when none has work left. The
        // slots are thus written by one thread, without a lock, and may be read afterwards.
        context.run();
        lookups.join();
        if (!status.joinable()) times = time_regions(table);
    }

    // `times` is complete only here: leaving the block above joined the thread that fills it.
    auto lines = region_checks(table, times);
    // Each region's relays after its status line; the automatic choice last.
    std::size_t relay = 0;
    // `relay` counts on across the regions, just as `slot` did when the checks were spawned; both
    // loops must walk the table in the same order, or findings land under the wrong region.
    for (std::size_t row = 0; row < table.size(); ++row) {
        report.add(std::move(lines[row]));
        for (std::size_t i = 0; i < table[row].relay_urls.size(); ++i) report.add(std::move(*relays[relay++]));
    }
    report.add(std::move(lines.back()));
    for (auto& game : games) report.add(std::move(*game));
    // Without a key or a service, the skipped tunnel list has already said why. This line is for a
    // list that was asked for and did not come.
    if (key.key && service_answered && !listed)
        report.add(Check{"tunnels", "Tunnels", Check::skipped, "not checked, as the tunnel list did not come."});
    return report.finish();
}

}  // namespace lumenrift::diagnose

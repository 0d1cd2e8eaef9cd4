#include "diagnose/region_checks.hpp"

#include "diagnose/shown_text.hpp"
#include "http/blocking_http.hpp"
#include "regions/parallel_probe.hpp"
#include "regions/region_choice.hpp"
#include "runtime/blocking_pool.hpp"
#include "settings/settings.hpp"
#include "tunnel/relay_socket.hpp"
#include "tunnel/relay_url.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>


namespace lumenrift::diagnose {

namespace {

using Clock = std::chrono::steady_clock;

std::string region_label(const regions::Region& region) { return "Region " + region.code + " (" + region.name + ")"; }

}  // namespace

std::vector<regions::RegionTime> time_regions(const std::vector<regions::Region>& table) {
    std::vector<regions::RegionTime> times(table.size());
    // The vector has its full size before the rows start and each row writes only its own element,
    // so rows running at once neither move the storage nor share an element.
    const auto ran = regions::run_rows_at_once(
        table.size(), [&](std::size_t row) { times[row] = regions::time_region(table[row].status_urls); });
    // A row that did not run says so rather than show no reason.
    if (!ran)
        for (auto& time : times)
            if (!time.milliseconds && time.failure.empty()) time.failure = "Its status was not asked: " + ran.error();
    return times;
}

// Needs one time for each table row, in the same order; times[row] is not bounds checked.
std::vector<Check> region_checks(const std::vector<regions::Region>& table, const std::vector<regions::RegionTime>& times) {
    std::vector<Check> checks;
    std::vector<regions::RowTime> rows;
    for (std::size_t row = 0; row < table.size(); ++row) {
        const auto& region = table[row];
        const auto& time = times[row];
        // Pushed for a failed region too, as an empty time. Skipping it would shift the later
        // rows, and fastest_row's index would then name the wrong region in table.
        rows.push_back(time.milliseconds);
        Check check{"region:" + region.code, region_label(region), Check::ok, {}};
        if (time.milliseconds) {
            check.detail = "its status answered in " + std::to_string(*time.milliseconds) + " ms.";
        } else {
            check.verdict = Check::problem;
            check.detail = sentence(time.failure) + " The automatic choice will not pick this region; tunnels set to it " +
                           "may not reach their relay from this network.";
        }
        checks.push_back(std::move(check));
    }
    Check choice{"auto-region", "Automatic region", Check::ok, {}};
    if (const auto fastest = regions::fastest_row(rows)) {
        const auto& region = table[*fastest];
        choice.detail = "tunnels set to Automatic use " + region.code + " (" + region.name + "), the fastest to answer.";
    } else {
        choice.verdict = Check::problem;
        // With no time to compare, the first row of the table is named as the region in use; an
        // empty table has no front(), hence "none".
        choice.detail = "no region answered, so tunnels set to Automatic use " +
                        (table.empty() ? std::string("none") : table.front().code) +
                        ". Check this computer's internet connection; a firewall or proxy may block the relays.";
    }
    checks.push_back(std::move(choice));
    return checks;
}

boost::asio::awaitable<Check> check_relay(const regions::Region& region, std::string base, std::size_t number,
                                          boost::asio::thread_pool& lookups) {
    Check check{"relay:" + region.code + (number > 1 ? ":" + std::to_string(number) : ""),
                "Relay " + region.code + (number > 1 ? " " + std::to_string(number) : ""), Check::problem, base + ": "};
    if (auto valid = tunnel::check_relay_url(base); !valid) {
        check.detail += valid.error();
        co_return check;
    }
    auto endpoint = tunnel::relay_endpoint(tunnel::websocket_url(base));
    if (!endpoint) {
        check.detail += endpoint.error();
        co_return check;
    }
    const auto start = Clock::now();
    boost::system::error_code not_numeric;
    boost::asio::ip::make_address(endpoint->host, not_numeric);
    if (not_numeric) {
        // Empty on a failure, which is then said instead.
        auto [address, failure] = co_await runtime::run_blocking(lookups, [&] {
            auto reached = http::connected_address(endpoint->host, endpoint->port, relay_limit);
            return reached ? std::pair(std::move(*reached), std::string()) : std::pair(std::string(), reached.error());
        });
        if (address.empty()) {
            check.detail += sentence(failure) + " Tunnels of region " + region.code +
                            " need one of its relays: check this computer's internet connection and name service.";
            co_return check;
        }
        endpoint->address = std::move(address);
    }
    auto socket = tunnel::make_relay_socket(co_await boost::asio::this_coro::executor, endpoint->tls,
                                           settings::current().ca_file.value_or(std::filesystem::path()));
    const auto left = relay_limit - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    socket->abort_after(std::max(left, std::chrono::milliseconds(1000)));
    const auto opened = co_await socket->open(*endpoint);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (!opened) {
        socket->abort();
        check.detail += took >= relay_limit ? "no answer within " + std::to_string(relay_limit.count() / 1000) + " s."
                                            : sentence(opened.error());
        check.detail += " Tunnels of region " + region.code + " need one of its relays: a firewall, proxy or antivirus "
                        "may be blocking the agent.";
        co_return check;
    }
    co_await socket->close();
    check.verdict = Check::ok;
    check.detail += std::string(endpoint->tls ? "TLS and " : "") + "WebSocket handshake in " + std::to_string(took.count()) +
                    " ms.";
    co_return check;
}

}  // namespace lumenrift::diagnose

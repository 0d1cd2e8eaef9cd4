#include "diagnose/region_checks.hpp"

#include "regions/region_choice.hpp"
#include "tunnel/relay_socket.hpp"
#include "tunnel/relay_url.hpp"

#include <boost/asio/this_coro.hpp>

#include <thread>

namespace lumenrift::diagnose {

namespace {

using Clock = std::chrono::steady_clock;

std::string region_label(const regions::Region& region) { return "Region " + region.code + " (" + region.name + ")"; }

// A system's message as a sentence of its own.
std::string sentence(std::string text) {
    if (!text.empty() && !text.ends_with(".")) text += ".";
    return text;
}

}  // namespace

std::vector<regions::RegionTime> time_regions(const std::vector<regions::Region>& table) {
    std::vector<regions::RegionTime> times(table.size());
    {
        std::vector<std::jthread> probes;
        for (std::size_t row = 0; row < table.size(); ++row)
            probes.emplace_back([&, row] { times[row] = regions::time_region(table[row].status_urls); });
    }
    return times;
}

std::vector<Check> region_checks(const std::vector<regions::Region>& table, const std::vector<regions::RegionTime>& times) {
    std::vector<Check> checks;
    std::vector<regions::RowTime> rows;
    for (std::size_t row = 0; row < table.size(); ++row) {
        const auto& region = table[row];
        const auto& time = times[row];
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
        choice.detail = "no region answered, so tunnels set to Automatic use " +
                        (table.empty() ? std::string("none") : table.front().code) +
                        ". Check this computer's internet connection; a firewall or proxy may block the relays.";
    }
    checks.push_back(std::move(choice));
    return checks;
}

boost::asio::awaitable<Check> check_relay(const regions::Region& region, std::string base, std::size_t number) {
    Check check{"relay:" + region.code + (number > 1 ? ":" + std::to_string(number) : ""),
                "Relay " + region.code + (number > 1 ? " " + std::to_string(number) : ""), Check::problem, base + ": "};
    if (auto valid = tunnel::check_relay_url(base); !valid) {
        check.detail += valid.error();
        co_return check;
    }
    const auto endpoint = tunnel::relay_endpoint(tunnel::websocket_url(base));
    if (!endpoint) {
        check.detail += endpoint.error();
        co_return check;
    }
    const auto start = Clock::now();
    auto socket = tunnel::make_relay_socket(co_await boost::asio::this_coro::executor, endpoint->tls);
    socket->abort_after(relay_limit);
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

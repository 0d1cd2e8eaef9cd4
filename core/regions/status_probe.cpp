#include "regions/status_probe.hpp"

#include "http/blocking_http.hpp"

#include <algorithm>

namespace lumenrift::regions {

namespace {

constexpr int samples_per_region = 3;

struct Timed {
    bool ok = false;
    std::uint64_t milliseconds = 0;
};

// Each sample covers the whole call, connection and TLS set-up included, so
// regions compare as a new relay connection would find them.
Timed timed_status(const std::string& url, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = status_ok(url, limit);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return {ok, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())};
}

}  // namespace

bool status_ok(const std::string& url, std::chrono::milliseconds limit) {
    http::HttpRequestSpec request;
    request.method = "GET";
    request.url = url;
    request.headers = {"Cache-Control: no-store"};
    request.overall_limit = limit;
    request.connect_limit = limit;
    request.follow_redirects = true;
    const auto answer = http::perform(request);
    return answer && !answer->body_failure && answer->status >= 200 && answer->status <= 299;
}

std::optional<std::uint64_t> measure_region(const std::vector<std::string>& status_urls,
                                            std::chrono::milliseconds limit) {
    for (const auto& url : status_urls) {
        const Timed first = timed_status(url, limit);
        if (!first.ok) continue;
        std::uint64_t best = first.milliseconds;
        // Repeats only sharpen the figure: the first one that fails ends them,
        // and the samples already taken stand.
        for (int repeat = 1; repeat < samples_per_region; ++repeat) {
            const Timed again = timed_status(url, limit);
            if (!again.ok) break;
            best = std::min(best, again.milliseconds);
        }
        return best;
    }
    return std::nullopt;
}

}  // namespace lumenrift::regions

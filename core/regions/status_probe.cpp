/*
 * Times a region by GET requests to its status URLs, one after another on the calling thread. A
 * URL whose first call fails gives way to the next; the first that answers is sampled again and
 * its fastest call becomes the result. What counts as an answer is decided in check_status alone,
 * which the timing and the plain yes-or-no check both go through.
 */
#include "regions/status_probe.hpp"

#include "http/blocking_http.hpp"

#include <algorithm>

namespace lumenrift::regions {

namespace {

constexpr int samples_per_region = 3;

struct Timed {
    Status ok;
    std::uint64_t milliseconds = 0;
};

// Each sample covers the whole call, connection and TLS set-up included, so
// regions compare as a new relay connection would find them.
Timed timed_status(const std::string& url, std::chrono::milliseconds limit, const http::RequestCancel& cancel) {
    const auto start = std::chrono::steady_clock::now();
    auto ok = check_status(url, limit, cancel);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The cast drops fractions: 41.9 ms counts as 41, and a call under one millisecond as 0, which
    // is still a valid time.
    return {std::move(ok), static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())};
}

}  // namespace

Status check_status(const std::string& url, std::chrono::milliseconds limit, const http::RequestCancel& cancel) {
    http::HttpRequestSpec request;
    request.method = "GET";
    request.url = url;
    request.headers = {"Cache-Control: no-store"};
    request.overall_limit = limit;
    request.connect_limit = limit;
    request.follow_redirects = true;
    request.cancel = cancel;
    const auto answer = http::perform(request);
    if (!answer) return answer.failure();
    // Checked before the status, so a 200 whose body broke off fails too, and a 500 with a broken
    // body is reported as broken off.
    if (answer->body_failure) return fail(url + " answered, but its answer broke off: " + *answer->body_failure);
    if (answer->status < 200 || answer->status > 299) return fail(url + " answered " + std::to_string(answer->status) + ".");
    return {};
}

bool status_ok(const std::string& url, std::chrono::milliseconds limit, const http::RequestCancel& cancel) {
    return check_status(url, limit, cancel).ok();
}

std::optional<std::uint64_t> measure_region(const std::vector<std::string>& status_urls,
                                            std::chrono::milliseconds limit, const http::RequestCancel& cancel) {
    return time_region(status_urls, limit, cancel).milliseconds;
}

RegionTime time_region(const std::vector<std::string>& status_urls, std::chrono::milliseconds limit,
                       const http::RequestCancel& cancel) {
    RegionTime time;
    for (const auto& url : status_urls) {
        const Timed first = timed_status(url, limit, cancel);
        if (!first.ok) {
            // Each failing URL overwrites the reason of the one before; a later success returns a
            // fresh result without it.
            time.failure = first.ok.error();
            continue;
        }
        std::uint64_t best = first.milliseconds;
        // Repeats only sharpen the figure: the first one that fails ends them,
        // and the samples already taken stand.
        for (int repeat = 1; repeat < samples_per_region; ++repeat) {
            const Timed again = timed_status(url, limit, cancel);
            if (!again.ok) break;
            // Samples of 80, 35 and 40 ms give 35; 80 followed by a failure gives 80.
            best = std::min(best, again.milliseconds);
        }
        return {best, {}};
    }
    // With no URLs the loop never ran and left no reason, so one is set here.
    if (status_urls.empty()) time.failure = "The region has no status address.";
    return time;
}

}  // namespace lumenrift::regions

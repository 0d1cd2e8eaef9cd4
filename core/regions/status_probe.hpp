#pragma once
// How fast one region's relays answer their status endpoint.

#include "http/request_cancel.hpp"
#include "result.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumenrift::regions {

inline constexpr std::chrono::milliseconds status_limit{4000};

// One GET of a status endpoint over a new connection, following redirects.
// True when the final answer is 200-299 and its body arrived whole.
bool status_ok(const std::string& url, std::chrono::milliseconds limit = status_limit,
               const http::RequestCancel& cancel = {});
// The same, failing with what went wrong: the transport's message, or the
// status the endpoint answered with.
Status check_status(const std::string& url, std::chrono::milliseconds limit = status_limit,
                    const http::RequestCancel& cancel = {});

// The region's time in whole milliseconds: the best of up to three timed
// calls on the first status URL that answers; nothing when none answers.
std::optional<std::uint64_t> measure_region(const std::vector<std::string>& status_urls,
                                            std::chrono::milliseconds limit = status_limit,
                                            const http::RequestCancel& cancel = {});

struct RegionTime {
    std::optional<std::uint64_t> milliseconds;
    std::string failure;  // when none answered: why the last one did not
};
// `measure_region`, saying why when no status URL answered.
RegionTime time_region(const std::vector<std::string>& status_urls, std::chrono::milliseconds limit = status_limit,
                       const http::RequestCancel& cancel = {});

}  // namespace lumenrift::regions

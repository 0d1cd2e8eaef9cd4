#pragma once
// How fast one region's relays answer their status endpoint.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumenrift::regions {

inline constexpr std::chrono::milliseconds status_limit{4000};

// One GET of a status endpoint over a new connection, following redirects.
// True when the final answer is 200-299 and its body arrived whole.
bool status_ok(const std::string& url, std::chrono::milliseconds limit = status_limit);

// The region's time in whole milliseconds: the best of up to three timed
// calls on the first status URL that answers; nothing when none answers.
std::optional<std::uint64_t> measure_region(const std::vector<std::string>& status_urls,
                                            std::chrono::milliseconds limit = status_limit);

}  // namespace lumenrift::regions

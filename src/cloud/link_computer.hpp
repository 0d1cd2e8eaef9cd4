#pragma once
// Linking this computer to an account with a one-time code: the user opens
// the shown address, compares the code and approves on the website.

#include "result.hpp"

#include <chrono>
#include <filesystem>
#include <string>

namespace lumenrift::cloud {

inline constexpr std::chrono::seconds link_default_expiry{600};
inline constexpr std::chrono::seconds link_max_expiry{900};
inline constexpr std::chrono::milliseconds link_poll_interval{2000};

// The whole dialogue; stores the key before returning it. `poll_interval`
// is shortened only by tests.
Result<std::string> link_computer(const std::filesystem::path& data_folder,
                                  std::chrono::milliseconds poll_interval = link_poll_interval);

}  // namespace lumenrift::cloud

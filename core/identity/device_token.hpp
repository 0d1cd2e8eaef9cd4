#pragma once
// The device token: a random identifier this agent presents to the relay and
// the service, one per state folder, kept protected in `device-token.json`.

#include "result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace lumenrift::identity {

// Every token of this program starts with these three characters.
inline constexpr std::string_view device_token_prefix = "lr_";
inline constexpr std::size_t device_token_random_bytes = 18;

// The prefix and 18 random bytes in unpadded URL-safe base64: 27 characters.
std::string generate_device_token();

// The rule a stored token must pass: the prefix, at least 13 characters, and
// only URL-safe base64 characters after the prefix.
bool is_acceptable_device_token(std::string_view token);

// Always yields a token. A missing file gets a new stored token; an
// unreadable one is copied aside once and a fresh token is used for this call
// only, leaving the file for the user to repair.
std::string load_device_token(const std::filesystem::path& folder);

// Stores `token` protected; fails when it cannot be protected or written.
Status save_device_token(const std::filesystem::path& folder, std::string_view token);

}  // namespace lumenrift::identity

#pragma once
// Replacing a state file so that a reader sees the whole old content or the
// whole new content, never a mix.

#include "result.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace lumenrift::state {

// The transient name beside `target`: its file name, ".tmp-" and eight
// lowercase hex digits from the system's random source.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// Fails with the system's error of the step that failed; no temporary file
// survives a failure.
Status atomic_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
Status atomic_write(const std::filesystem::path& target, std::string_view text);

// Creates or truncates the file and writes all bytes: no temporary file, no
// flush. Only for files that may be lost in a crash.
Status whole_file_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace lumenrift::state

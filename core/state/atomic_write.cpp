/*
 * Writes state files either through a randomly named temporary that then replaces the target, or
 * directly in place with whole_file_write; the platform layer does the file work.
 */
#include "state/atomic_write.hpp"

#include "encoding/hex.hpp"
#include "platform/platform.hpp"

#include <array>

namespace lumenrift::state {

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
    // Four bytes become eight digits: 0a 1b 2c 3d for agent-key gives agent-key.tmp-0a1b2c3d.
    std::array<std::uint8_t, 4> suffix{};
    platform::random_bytes(suffix);
    const std::string name = platform::path_to_utf8(target.filename()) + ".tmp-" + encoding::hex_lower(suffix);
    return target.parent_path() / platform::path_from_utf8(name);
}

Status atomic_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    return platform::write_and_replace(temporary_path_for(target), target, bytes);
}

Status atomic_write(const std::filesystem::path& target, std::string_view text) {
    // Views the text's bytes without copying them.
    return atomic_write(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Status whole_file_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    return platform::write_whole_file(target, bytes);
}

}  // namespace lumenrift::state

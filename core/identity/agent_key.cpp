#include "identity/agent_key.hpp"

#include "encoding/unicode_space.hpp"
#include "encoding/utf8.hpp"
#include "platform/platform.hpp"
#include "state/atomic_write.hpp"
#include "state/state_path.hpp"

#include <algorithm>
#include <system_error>

namespace lumenrift::identity {

namespace {

constexpr std::string_view protected_prefix = "enc:";

}  // namespace

std::optional<std::string> load_agent_key(const std::filesystem::path& folder) {
    const auto read = platform::read_file(state::state_path(folder, state::agent_key_file), state::state_file_limit);
    if (!read.ok()) return std::nullopt;
    const std::string_view content(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size());

    if (content.starts_with(protected_prefix)) {
        const auto blob = std::span(read.bytes).subspan(protected_prefix.size());
        auto key = platform::unprotect(blob);
        if (!key || key->empty()) return std::nullopt;
        return std::move(key).value();
    }
    // A key written by hand, in the clear.
    if (!encoding::is_valid_utf8(content)) return std::nullopt;
    const std::string_view key = encoding::trim_unicode_space(content);
    if (key.empty()) return std::nullopt;
    return std::string(key);
}

Status save_agent_key(const std::filesystem::path& folder, std::string_view key) {
    auto blob = platform::protect(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    if (!blob) return fail("Cannot save the key: " + blob.error());
    std::vector<std::uint8_t> content(protected_prefix.begin(), protected_prefix.end());
    content.insert(content.end(), blob->begin(), blob->end());
    // Replaced atomically: a crash while writing must not destroy the only copy.
    if (auto written = state::atomic_write(state::state_path(folder, state::agent_key_file), content); !written)
        return fail("Cannot save the key: " + written.error());
    return {};
}

Status forget_agent_key(const std::filesystem::path& folder) {
    const auto path = state::state_path(folder, state::agent_key_file);
    std::error_code ec;
    // Only a file is the key; a folder of that name is left alone.
    if (std::filesystem::is_directory(path, ec)) return fail(std::make_error_code(std::errc::is_a_directory).message());
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
    return {};
}

}  // namespace lumenrift::identity

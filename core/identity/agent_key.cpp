/*
 * Keeps one key in one file of the state folder, protected when this code wrote it. Reading goes
 * through inspect_agent_key, which names the state the file is in; load_agent_key reduces that to
 * a key or nothing. save_agent_key writes the same marker that inspect_agent_key looks for, so the
 * two must change together. Nothing is cached between calls.
 */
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

// What follows this marker is binary, so the UTF-8 check further down applies only to content
// without it.
constexpr std::string_view protected_prefix = "enc:";

}  // namespace

StoredKey inspect_agent_key(const std::filesystem::path& folder) {
    const auto path = state::state_path(folder, state::agent_key_file);
    const auto read = platform::read_file(path, state::state_file_limit);
    // The two named errors are taken out first, because ok() is false for them as well and they
    // would end up as unreadable.
    if (read.error == platform::ReadError::not_found) return {StoredKey::missing, {}, {}};
    if (read.error == platform::ReadError::too_large) return {StoredKey::unusable, {}, {}};
    if (!read.ok()) return {StoredKey::unreadable, {}, read.message};
    const std::string_view content(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size());

    if (content.starts_with(protected_prefix)) {
        // A view into read.bytes just past the marker; a file of exactly "enc:" gives an empty
        // blob.
        const auto blob = std::span(read.bytes).subspan(protected_prefix.size());
        auto key = platform::unprotect(blob);
        if (!key) return {StoredKey::not_opened, {}, key.error()};
        if (key->empty()) return {StoredKey::unusable, {}, {}};
        return {StoredKey::protected_key, std::move(key).value(), {}};
    }
    // A key written by hand, in the clear.
    if (!encoding::is_valid_utf8(content)) return {StoredKey::unusable, {}, {}};
    // Without trimming, the line feed an editor leaves at the end would become part of the key.
    const std::string_view key = encoding::trim_unicode_space(content);
    if (key.empty()) return {StoredKey::unusable, {}, {}};
    return {StoredKey::clear_key, std::string(key), {}};
}

std::optional<std::string> load_agent_key(const std::filesystem::path& folder) {
    auto stored = inspect_agent_key(folder);
    if (stored.state != StoredKey::protected_key && stored.state != StoredKey::clear_key) return std::nullopt;
    return std::move(stored.key);
}

Status save_agent_key(const std::filesystem::path& folder, std::string_view key) {
    // Protecting comes before any write, so a failure here leaves the stored key as it was.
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
    // The removal sets ec afresh, so an error left by the directory check, such as a missing path,
    // does not count below.
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
    return {};
}

}  // namespace lumenrift::identity

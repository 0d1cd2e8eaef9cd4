/*
 * Yields the device token of a state folder and looks after the file it lives in.
 * load_device_token reads the file, candidate_from takes a token out of its JSON, and
 * is_acceptable_device_token decides whether it may be used. Content that fails either step stays
 * in place, is copied aside, and the caller gets a token that is not stored. save_device_token
 * writes nothing but the protected form, so without protection a missing file stays missing and
 * every load returns a different token.
 */
#include "identity/device_token.hpp"

#include "encoding/base64.hpp"
#include "json/layout.hpp"
#include "json/read.hpp"
#include "platform/platform.hpp"
#include "state/atomic_write.hpp"
#include "state/state_path.hpp"

#include <boost/json/object.hpp>

#include <algorithm>
#include <array>
#include <chrono>

namespace lumenrift::identity {

namespace {

namespace fs = std::filesystem;

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Prefers the protected "enc" member. The plain "token" is consulted only when "enc" is absent or
// empty, or protection is unavailable; an "enc" that cannot be decoded or opened yields nothing,
// even with a "token" beside it. from_enc is true only for a token that came from the protected
// form.
std::optional<std::string> candidate_from(const std::vector<std::uint8_t>& bytes, bool& from_enc) {
    const auto object = json::parse_object(as_text(bytes));
    if (!object) return std::nullopt;
    from_enc = false;
    const auto enc = json::string_member(*object, "enc");
    if (enc && !enc->empty() && platform::protection_available()) {
        const auto blob = encoding::base64_decode(*enc);
        if (!blob) return std::nullopt;
        auto token = platform::unprotect(*blob);
        if (!token) return std::nullopt;
        from_enc = true;
        return std::move(token).value();
    }
    if (const auto token = json::string_member(*object, "token")) return std::string(*token);
    return std::nullopt;
}

bool is_backup_name(const std::string& name) {
    return name.size() >= 30 && name.starts_with(state::device_token_backup_prefix) && name.ends_with(".json");
}

// Keeps one copy of an unreadable token file so the user can recover it.
void back_up_unreadable(const fs::path& folder, const std::vector<std::uint8_t>& bytes) {
    std::error_code ec;
    // An error while listing merely ends the search for an equal copy; a new one is still written.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_backup_name(platform::path_to_utf8(it->path().filename()))) continue;
        const auto existing = platform::read_file(it->path(), state::state_file_limit);
        // Comparing whole contents keeps repeated loads of the same bad file from piling up
        // copies.
        if (existing.ok() && existing.bytes == bytes) return;
    }
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    // Two different contents copied within one millisecond must not share a
    // name: the later copy takes the next free one.
    fs::path backup;
    // If the name for 1000 is taken, 1001 is tried next. With an error code, exists answers false
    // on failure, so a folder that cannot be examined does not keep the loop going.
    do {
        backup = state::state_path(folder, std::string(state::device_token_backup_prefix) + std::to_string(millis++) + ".json");
    } while (fs::exists(backup, ec));
    (void)state::whole_file_write(backup, bytes);
}

}  // namespace

std::string generate_device_token() {
    // 18 bytes are 144 bits, exactly 24 base64 characters, so there is no padding to drop.
    std::array<std::uint8_t, device_token_random_bytes> bytes{};
    platform::random_bytes(bytes);
    return std::string(device_token_prefix) + encoding::base64url_encode(bytes);
}

bool is_acceptable_device_token(std::string_view token) {
    // The prefix test must come first: it guarantees that the iterator below can move past the
    // prefix. With three characters of prefix, 13 means at least ten after it.
    return token.starts_with(device_token_prefix) && token.size() >= 13 &&
           std::all_of(token.begin() + device_token_prefix.size(), token.end(), encoding::is_base64url_char);
}

std::string load_device_token(const fs::path& folder) {
    const fs::path file = state::state_path(folder, state::device_token_file);
    auto read = platform::read_file(file, state::state_file_limit);
    if (read.error == platform::ReadError::not_found) {
        std::string token = generate_device_token();
        std::error_code ignored;
        // A first run may find no folder yet. Errors here and in the save are ignored: the caller
        // still gets a token, though a later call will not find it.
        fs::create_directories(folder, ignored);
        (void)save_device_token(folder, token);
        return token;
    }
    if (!read.ok()) {
        read = platform::read_file(file, state::state_file_limit);
        if (!read.ok()) return generate_device_token();
        back_up_unreadable(folder, read.bytes);
        return generate_device_token();
    }

    bool from_enc = false;
    auto candidate = candidate_from(read.bytes, from_enc);
    if (!candidate || !is_acceptable_device_token(*candidate)) {
        back_up_unreadable(folder, read.bytes);
        return generate_device_token();
    }
    // A token found in the clear is stored protected from now on.
    if (!from_enc && platform::protection_available()) (void)save_device_token(folder, *candidate);
    return std::move(*candidate);
}

Status save_device_token(const fs::path& folder, std::string_view token) {
    if (!platform::protection_available()) return fail("Secrets cannot be protected here.");
    auto blob = platform::protect(std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
    if (!blob) return blob.failure();
    // Base64 turns the binary blob into text that JSON can hold; candidate_from undoes both steps
    // in reverse.
    const boost::json::object content{{"enc", encoding::base64_encode(*blob)}};
    return state::atomic_write(state::state_path(folder, state::device_token_file), json::to_indented(content));
}

}  // namespace lumenrift::identity

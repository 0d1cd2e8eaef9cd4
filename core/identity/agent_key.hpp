#pragma once
// The agent key the service issued when this computer was linked, kept in
// `agent-key` as "enc:" followed by the protected bytes.

#include "result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumenrift::identity {

// The stored key, or nothing on every kind of failure: a damaged or foreign
// file counts as no link.
std::optional<std::string> load_agent_key(const std::filesystem::path& folder);

// What `agent-key` holds, told apart for a person looking into why the agent
// counts as unlinked.
struct StoredKey {
    enum State {
        missing,
        unreadable,    // `detail` has the system's message
        not_opened,    // protected, but not for this user (or damaged)
        unusable,      // empty, or not text
        protected_key,
        clear_key,     // written by hand, unprotected
    };
    State state = missing;
    std::string key;     // protected_key and clear_key
    std::string detail;  // unreadable and not_opened
};
StoredKey inspect_agent_key(const std::filesystem::path& folder);

// Fails with "Cannot save the key: {}".
Status save_agent_key(const std::filesystem::path& folder, std::string_view key);

// Deletes the key; a missing file is success. Fails with the system's error.
Status forget_agent_key(const std::filesystem::path& folder);

}  // namespace lumenrift::identity

/*
 * Inspects the data folder and the key stored in it, and words the result as a Check that tells
 * the user what to do next. The folder check uses the error_code forms of the filesystem calls, so
 * a failure there becomes a verdict instead of an exception. The key check also hands the key on,
 * for checks that need it to ask the service.
 */
#include "diagnose/local_checks.hpp"

#include "identity/agent_key.hpp"
#include "platform/platform.hpp"

#include <system_error>

namespace lumenrift::diagnose {

Check check_data_folder(const std::filesystem::path& folder, const std::string& agent) {
    Check check{"data-folder", "Data folder", Check::ok, platform::path_to_utf8(folder)};
    std::error_code ec;
    const auto status = std::filesystem::status(folder, ec);
    // Tested before ec, because a missing path can set ec too and would then be reported as one
    // that cannot be looked at. Each branch continues the sentence that the path in detail begins.
    if (status.type() == std::filesystem::file_type::not_found) {
        check.verdict = Check::problem;
        check.detail += " does not exist: this computer was never linked here. Run `" + agent + " run` to link it.";
    } else if (ec) {
        check.verdict = Check::problem;
        check.detail += " cannot be looked at: " + ec.message() + ".";
    } else if (status.type() != std::filesystem::file_type::directory) {
        check.verdict = Check::problem;
        check.detail += " is not a folder. Move that file away, or give another folder with --data.";
    } else if (std::filesystem::directory_iterator(folder, ec); ec) {
        // Looking up a folder's type can succeed where listing its entries is not permitted, so
        // the condition above opens it once and drops the iterator.
        check.verdict = Check::problem;
        check.detail += " cannot be read: " + ec.message() + ". It must belong to the user who runs the agent.";
    }
    return check;
}

KeyCheck check_agent_key(const std::filesystem::path& folder, const std::string& agent) {
    auto stored = identity::inspect_agent_key(folder);
    // Starts as a problem without a key, and only the two states that give a usable key change
    // that. A state added without a case here would stay a problem with an empty detail.
    KeyCheck result{{"agent-key", "Agent key", Check::problem, {}}, std::nullopt};
    auto& check = result.check;
    switch (stored.state) {
    case identity::StoredKey::missing:
        check.detail = "this computer is not linked to an account. Run `" + agent + " run` to link it.";
        break;
    case identity::StoredKey::unreadable:
        check.detail = "agent-key cannot be read: " + stored.detail + ". It must belong to the user who runs the agent.";
        break;
    case identity::StoredKey::not_opened:
        check.detail = "agent-key cannot be opened by this user: it was saved by another user or on another computer (" +
                       stored.detail + "). Run the agent as the user who linked it, or run `" + agent +
                       " unlink`, then `" + agent + " run` to link again.";
        break;
    case identity::StoredKey::unusable:
        check.detail = "agent-key holds no key. Run `" + agent + " unlink`, then `" + agent + " run` to link again.";
        break;
    case identity::StoredKey::protected_key:
        check.verdict = Check::ok;
        check.detail = "present, and opened with this user's protection.";
        result.key = std::move(stored.key);
        break;
    case identity::StoredKey::clear_key:
        check.verdict = Check::ok;
        check.detail = "present, written by hand without protection.";
        result.key = std::move(stored.key);
        break;
    }
    return result;
}

}  // namespace lumenrift::diagnose

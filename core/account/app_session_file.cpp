/*
 * Turns the account state into the text of the session file and back. Writing needs a session and
 * an available protector, and puts the session in only in protected form, base64 encoded under
 * `enc`; reading undoes the two steps in reverse. The other fields are read independently of it,
 * so a session that cannot be opened still leaves the last answer, name and plan in the returned
 * state. `kind`, `status` and `grace` are not stored and have their defaults after a read.
 */
#include "account/app_session_file.hpp"

#include "encoding/base64.hpp"
#include "json/layout.hpp"
#include "json/read.hpp"

#include <boost/json/object.hpp>

namespace lumenrift::account {

namespace {

std::optional<std::string> stored_session(const boost::json::object& file, const SecretProtector& protector) {
    const auto enc = json::string_member(file, "enc");
    // When protection is unavailable, a file that holds only `enc` falls through to the clear
    // member, finds none and gives no session.
    if (enc && !enc->empty() && protector.available()) {
        // A protected session that does not open is no session: the clear
        // member is only for files written by hand.
        const auto blob = encoding::base64_decode(*enc);
        if (!blob) return std::nullopt;
        auto session = protector.unprotect(*blob);
        if (!session) return std::nullopt;
        return std::move(session).value();
    }
    if (const auto clear = json::string_member(file, "session")) return std::string(*clear);
    return std::nullopt;
}

}  // namespace

AccountState read_app_session(std::string_view text, const SecretProtector& protector) {
    const auto file = json::parse_object(text);
    if (!file) return {};
    AccountState state;
    state.session = stored_session(*file, protector);
    if (const auto* last_good = json::object_member(*file, "lastGood")) {
        // `member` decides whether there is a last answer at all; a missing `at` becomes 0, so
        // that answer counts as dating from 1970 rather than as recent.
        if (const auto member = json::bool_member(*last_good, "member"))
            state.last_good = LastGood{json::int_member(*last_good, "at").value_or(0), *member};
    }
    if (const auto name = json::string_member(*file, "discordName")) state.discord_name = std::string(*name);
    if (const auto* standing = json::object_member(*file, "standing")) {
        const auto* plan = json::object_member(*standing, "plan");
        const auto id = plan ? json::string_member(*plan, "id") : std::nullopt;
        const auto rank = json::string_member(*standing, "rank");
        // Plan and rank are restored together or not at all, but a plan without a name is kept
        // with an empty one.
        if (id && rank) {
            state.plan = Plan{std::string(*id), std::string(json::string_member(*plan, "name").value_or(""))};
            state.rank = std::string(*rank);
        }
    }
    return state;
}

std::optional<std::string> app_session_text(const AccountState& state, const SecretProtector& protector) {
    if (!state.session || !protector.available()) return std::nullopt;
    const auto& session = *state.session;
    const auto blob = protector.protect(std::span(reinterpret_cast<const std::uint8_t*>(session.data()), session.size()));
    if (!blob) return std::nullopt;

    boost::json::object file;
    file["enc"] = encoding::base64_encode(*blob);
    file["lastGood"] = state.last_good ? boost::json::value(boost::json::object{{"member", state.last_good->member},
                                                                                  {"at", state.last_good->at}})
                                       : boost::json::value(nullptr);
    file["discordName"] = state.discord_name ? boost::json::value(*state.discord_name) : boost::json::value(nullptr);
    if (state.plan) {
        // The reader drops a standing that has no rank, so a missing rank is written as an empty
        // string to keep the plan.
        file["standing"] = boost::json::object{
            {"plan", boost::json::object{{"id", state.plan->id}, {"name", state.plan->name}}},
            {"rank", state.rank.value_or("")},
        };
    } else {
        file["standing"] = nullptr;
    }
    return json::to_compact(file);
}

}  // namespace lumenrift::account

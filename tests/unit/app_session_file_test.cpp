/*
 * Checks the JSON text in which an AccountState is kept: app_session_text writes it and
 * read_app_session reads it back. Both take a SecretProtector, here a fake with a predictable
 * blob, so enc_of can work out the exact "enc" value for the expected text. Only the session is
 * protected; the other stored fields stand in the clear. Writing is strict and gives no text when
 * the session cannot be protected, while reading drops a bad field and keeps the rest.
 */
#include "account/app_session_file.hpp"

#include "encoding/base64.hpp"

#include <gtest/gtest.h>

namespace lumenrift::account {
namespace {

// Protection that can be inspected: the blob is the text reversed behind a
// marker, and `broken` makes every call fail.
SecretProtector fake_protector(bool available = true, bool broken = false) {
    // The callables are, in order, the availability check, protect and unprotect. They capture the
    // flags by value because they outlive this call.
    return {
        [available] { return available; },
        [broken](std::span<const std::uint8_t> plain) -> Result<std::vector<std::uint8_t>> {
            if (broken) return fail("no key");
            std::vector<std::uint8_t> blob{'P', '!'};
            // The text "abc" becomes the blob "P!cba".
            blob.insert(blob.end(), plain.rbegin(), plain.rend());
            return blob;
        },
        [broken](std::span<const std::uint8_t> blob) -> Result<std::string> {
            // The size is tested before the marker bytes are read, so an empty or one-byte blob
            // fails instead of being read past its end.
            if (broken || blob.size() < 2 || blob[0] != 'P' || blob[1] != '!') return fail("not ours");
            // Reading backwards and stopping two short of the front skips the marker: "P!cba"
            // gives "abc" again.
            return std::string(blob.rbegin(), blob.rend() - 2);
        },
    };
}

std::string enc_of(const std::string& session) {
    // The result is dereferenced unchecked, which holds because the default fake never fails.
    const auto blob = *fake_protector().protect(std::span(reinterpret_cast<const std::uint8_t*>(session.data()), session.size()));
    return encoding::base64_encode(blob);
}

TEST(AppSessionFile, WrittenCompactWithEncFirstAndReadBack) {
    AccountState state;
    // The quotes would need escaping in clear JSON; inside the base64 of "enc" they leave no
    // trace.
    state.session = "tok-\"1\"";
    state.kind = StatusKind::fresh;  // not stored
    state.last_good = LastGood{1'700'000'000'123, true};
    state.discord_name = "Ann";
    state.plan = Plan{"free", "Free"};
    state.rank = "member";
    state.grace = Grace{true, 5, 6, 7};  // not stored

    const auto text = app_session_text(state, fake_protector());
    ASSERT_TRUE(text);
    // Compared as exact text, so member order and the absence of white space are part of the
    // format. "member" is written before "at", although LastGood is initialised the other way
    // round.
    EXPECT_EQ(*text, R"({"enc":")" + enc_of(*state.session) +
                         R"(","lastGood":{"member":true,"at":1700000000123},"discordName":"Ann",)"
                         R"("standing":{"plan":{"id":"free","name":"Free"},"rank":"member"}})");

    const AccountState back = read_app_session(*text, fake_protector());
    EXPECT_EQ(back.session, state.session);
    EXPECT_EQ(back.last_good, state.last_good);
    EXPECT_EQ(back.discord_name, state.discord_name);
    EXPECT_EQ(back.plan, state.plan);
    EXPECT_EQ(back.rank, state.rank);
    // It was fresh when written, so unknown shows that the reader starts from the default and does
    // not restore a status.
    EXPECT_EQ(back.kind, StatusKind::unknown);
    EXPECT_FALSE(back.status);
    EXPECT_FALSE(back.grace);
}

TEST(AppSessionFile, AbsentFieldsAreWrittenAsNull) {
    AccountState state;
    state.session = "s";
    EXPECT_EQ(app_session_text(state, fake_protector()),
              R"({"enc":")" + enc_of("s") + R"(","lastGood":null,"discordName":null,"standing":null})");
}

TEST(AppSessionFile, NothingToWriteWithoutSessionOrProtection) {
    AccountState state;
    EXPECT_FALSE(app_session_text(state, fake_protector()));
    state.session = "s";
    // The session is set by now, so only the protector can be the reason. There is no fallback to
    // writing the session in the clear.
    EXPECT_FALSE(app_session_text(state, fake_protector(false))) << "protection unavailable";
    EXPECT_FALSE(app_session_text(state, fake_protector(true, true))) << "protection failed";
}

TEST(AppSessionFile, LenientReading) {
    const std::string enc = enc_of("secret");
    // The last four members are what the reader should yield; nullopt means that the field stays
    // unset.
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> session;
        std::optional<LastGood> last_good;
        std::optional<std::string> discord_name;
        std::optional<Plan> plan;
    };
    // A non-empty "enc" decides alone: "AAAA" decodes to three zero bytes without the marker, and
    // the clear session is still not used. In "lastGood" an "at" that is no signed 64-bit integer
    // becomes 0, but a "member" that is no boolean drops the whole object. Likewise a standing
    // needs its rank, while a plan without a name is kept with an empty one.
    const Case cases[] = {
        {"not JSON", "{", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"not an object", "[1]", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"session in the clear", R"({"session":"plain"})", "plain", std::nullopt, std::nullopt, std::nullopt},
        {"enc wins over clear", R"({"enc":")" + enc + R"(","session":"plain"})", "secret", std::nullopt, std::nullopt,
         std::nullopt},
        {"enc that does not open: no session, clear one not looked at",
         R"({"enc":"AAAA","session":"plain"})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"enc that is not base64", R"({"enc":"***"})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"empty enc falls back to clear", R"({"enc":"","session":"plain"})", "plain", std::nullopt, std::nullopt,
         std::nullopt},
        {"lastGood with float at", R"({"lastGood":{"member":false,"at":1.5}})", std::nullopt, LastGood{0, false},
         std::nullopt, std::nullopt},
        {"lastGood with at above the signed range", R"({"lastGood":{"member":true,"at":18446744073709551615}})",
         std::nullopt, LastGood{0, true}, std::nullopt, std::nullopt},
        {"lastGood with negative at", R"({"lastGood":{"member":true,"at":-5}})", std::nullopt, LastGood{-5, true},
         std::nullopt, std::nullopt},
        {"lastGood without a boolean member", R"({"lastGood":{"member":1,"at":5}})", std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        {"discordName of the wrong type", R"({"discordName":5})", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"standing without rank", R"({"standing":{"plan":{"id":"p","name":"P"}}})", std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        {"standing with a plan without name", R"({"standing":{"plan":{"id":"p"},"rank":"r"},"discordName":"D"})",
         std::nullopt, std::nullopt, "D", Plan{"p", ""}},
    };
    for (const auto& c : cases) {
        const AccountState state = read_app_session(c.text, fake_protector());
        EXPECT_EQ(state.session, c.session) << c.name;
        EXPECT_EQ(state.last_good, c.last_good) << c.name;
        EXPECT_EQ(state.discord_name, c.discord_name) << c.name;
        EXPECT_EQ(state.plan, c.plan) << c.name;
    }
}

TEST(AppSessionFile, ClearSessionIsUsedWhenProtectionIsUnavailable) {
    const std::string text = R"({"enc":")" + enc_of("secret") + R"(","session":"plain"})";
    // The blob is good, but with no protection available it is passed over for the clear session.
    // That differs from a blob that was tried and did not open.
    EXPECT_EQ(read_app_session(text, fake_protector(false)).session, "plain");
}

}  // namespace
}  // namespace lumenrift::account

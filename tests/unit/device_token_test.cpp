/*
 * Follows a device token on disk: generated in a fixed shape, stored protected under "enc" in
 * device-token.json, and returned unchanged by a later load. A file with a clear "token" is
 * accepted and rewritten. One that cannot be used stays as it is, is copied to a backup once per
 * content, and the caller gets a fresh token that is not stored. The protection depends on a key
 * of the user's, so tests that load a token first set up an isolated home.
 */
#include "identity/device_token.hpp"
#include "json/read.hpp"
#include "support/isolated_home.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace lumenrift::identity {
namespace {

using testing::IsolatedHome;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// Has the generated shape, "lr_" and 24 characters, and ends in the two signs of the alphabet that
// are neither letters nor digits.
const std::string valid_token = "lr_AbCdEfGhIjKlMnOpQrStUv-_";

// Goes by the prefix alone, so a backup whose name ends in an unexpected way is still counted; the
// full name is checked separately.
std::vector<std::string> backups(const TempFolder& folder) {
    std::vector<std::string> names;
    for (const auto& name : folder.names())
        if (name.starts_with("device-token.unreadable-")) names.push_back(name);
    return names;
}

TEST(DeviceToken, GeneratedTokensHaveTheFixedShape) {
    const auto token = generate_device_token();
    EXPECT_TRUE(std::regex_match(token, std::regex("lr_[A-Za-z0-9_-]{24}"))) << token;
    EXPECT_TRUE(is_acceptable_device_token(token));
    // With 64 possible characters in 24 places, two random tokens do not meet in practice, so
    // equal ones mean that the generator repeats itself.
    EXPECT_NE(token, generate_device_token());
}

TEST(DeviceToken, AcceptanceRule) {
    struct Case {
        std::string token;
        bool accepted;
    };
    // Acceptance is looser than the generated shape: the prefix and at least ten characters of the
    // alphabet, 3 + 10 = 13 in all. The token ending in "=" has 14, so it fails by its character
    // and not by its length.
    const Case cases[] = {
        {valid_token, true},
        {"lr_0123456789", true},  // 13 characters
        {"lr_012345678", false},  // 12
        {"xx_0123456789abc", false},
        {"lr-0123456789abc", false},
        {"lr_0123456789+bc", false},
        {"lr_0123456789=", false},
        {"lr_0123456789\xc3\xa9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_acceptable_device_token(c.token), c.accepted) << c.token;
}

TEST(DeviceToken, MissingFileGivesAStoredProtectedToken) {
    IsolatedHome home;
    TempFolder data;
    // Neither folder exists yet, so the load has to create them before it can store the file.
    const auto folder = data / "web" / "17";
    const auto token = load_device_token(folder);
    EXPECT_TRUE(is_acceptable_device_token(token));

    const std::string stored = read_text(folder / "device-token.json");
    // The match covers the whole file: one member, two spaces of indentation and no line feed at
    // the end.
    EXPECT_TRUE(std::regex_match(stored, std::regex("\\{\n  \"enc\": \"[A-Za-z0-9+/=]+\"\n\\}"))) << stored;
    EXPECT_EQ(stored.find(token), std::string::npos);
    EXPECT_EQ(load_device_token(folder), token) << "the same token every time";
}

TEST(DeviceToken, ClearTokenIsKeptAndStoredProtected) {
    IsolatedHome home;
    TempFolder data;
    write_text(data / "device-token.json", "{\"token\": \"" + valid_token + "\"}\n");
    EXPECT_EQ(load_device_token(data.path()), valid_token);
    const auto rewritten = json::parse_object(read_text(data / "device-token.json"));
    ASSERT_TRUE(rewritten);
    EXPECT_TRUE(json::string_member(*rewritten, "enc"));
    EXPECT_FALSE(rewritten->contains("token"));
    // This load reads the rewritten file, so it shows that the protected form leads back to the
    // same token; the first one read the clear text.
    EXPECT_EQ(load_device_token(data.path()), valid_token);
    EXPECT_TRUE(backups(data).empty());
}

TEST(DeviceToken, EncIsPreferredOverToken) {
    IsolatedHome home;
    TempFolder data;
    const auto first = load_device_token(data.path());
    const auto object = json::parse_object(read_text(data / "device-token.json"));
    const std::string enc(*json::string_member(*object, "enc"));
    // The two members hold different tokens, so the result tells which of them was read.
    write_text(data / "device-token.json", R"({"enc":")" + enc + R"(","token":")" + valid_token + R"("})");
    EXPECT_EQ(load_device_token(data.path()), first);
    write_text(data / "device-token.json", R"({"enc":"","token":")" + valid_token + R"("})");
    EXPECT_EQ(load_device_token(data.path()), valid_token) << "an empty enc falls back to token";
}

TEST(DeviceToken, UnreadableFileIsBackedUpOnceAndLeftInPlace) {
    // A file that exists but is empty counts as unreadable and not as missing: it gets a backup
    // and is not overwritten.
    const std::string unreadable[] = {
        R"({"token":"0123456789abcdef"})",      // no prefix
        R"({"token":"lr_0123456789+bc"})",      // character outside the alphabet
        R"({"token":"lr_0123"})",               // too short
        R"({"token":"lr_0123456789abc"} x)",    // trailing garbage
        R"({"enc":"not base64!"})",
        R"({"token":42})",
        "\x01\x02 binary",
        "",
    };
    for (const auto& content : unreadable) {
        IsolatedHome home;
        TempFolder data;
        write_text(data / "device-token.json", content);
        const auto first = load_device_token(data.path());
        // Meets the same content again, and must not add a second backup to the one counted below.
        const auto second = load_device_token(data.path());
        EXPECT_TRUE(is_acceptable_device_token(first));
        EXPECT_NE(first, second) << "nothing is stored, so every call gets a fresh token";
        EXPECT_EQ(read_text(data / "device-token.json"), content);
        const auto made = backups(data);
        ASSERT_EQ(made.size(), 1u) << content;
        EXPECT_TRUE(std::regex_match(made[0], std::regex(R"(device-token\.unreadable-\d{13,}\.json)"))) << made[0];
        EXPECT_EQ(read_text(data / made[0]), content);
#ifndef _WIN32  // Windows files have no mode
        // Masking with perms::all drops the set-id and sticky bits; the nine that remain must be
        // exactly 0600.
        EXPECT_EQ(std::filesystem::status(data / made[0]).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << "the copy may hold a token in the clear";
#endif
    }
}

#ifndef _WIN32
// Another user's key is another key file; Windows keeps the key with the account.
TEST(DeviceToken, TokenOfAnotherUserIsUnreadable) {
    IsolatedHome home;
    TempFolder data;
    const auto mine = load_device_token(data.path());
    const std::string stored = read_text(data / "device-token.json");
    // The stored "enc" was made with the first user's key, so for the second one it is like any
    // other content that cannot be read.
    home.switch_user("other");
    const auto theirs = load_device_token(data.path());
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(read_text(data / "device-token.json"), stored) << "the file is never overwritten";
    EXPECT_EQ(backups(data).size(), 1u);
}
#endif

TEST(DeviceToken, ADifferentUnreadableContentGetsItsOwnBackup) {
    IsolatedHome home;
    TempFolder data;
    write_text(data / "device-token.json", "first");
    load_device_token(data.path());
    write_text(data / "device-token.json", "second");
    load_device_token(data.path());
    load_device_token(data.path());
    // Three loads but two contents: "second" is loaded twice and copied once. The two copies may
    // be made moments apart and still need different names.
    EXPECT_EQ(backups(data).size(), 2u);
}

TEST(DeviceToken, HugeFileIsNeitherReadNorCopied) {
    IsolatedHome home;
    TempFolder data;
    // 3 MiB is more than the loader takes in. The caller still gets a token, but unlike other
    // unusable files this one is not copied, so the folder does not grow by its size.
    write_text(data / "device-token.json", std::string(3 * 1024 * 1024, ' '));
    EXPECT_TRUE(is_acceptable_device_token(load_device_token(data.path())));
    EXPECT_TRUE(backups(data).empty());
}

}  // namespace
}  // namespace lumenrift::identity

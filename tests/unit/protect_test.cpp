/*
 * Checks that protect turns bytes into an unreadable blob and that unprotect gives back the text
 * only for an unchanged blob under the same key. IsolatedHome gives a test its own folders, so it
 * starts without a key and leaves the real one alone. Outside Windows, further tests look at the
 * master key file itself: its permissions, its size and what happens when it is foreign, damaged
 * or has no place to live.
 */
#include "platform/platform.hpp"
#include "support/isolated_home.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace lumenrift::platform {
namespace {

using testing::IsolatedHome;
using testing::ScopedEnv;

// Only a view: the text has to stay alive as long as the span is used.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Protect, RoundTripKeepsTheSecretOutOfTheBlob) {
    IsolatedHome home;
    // Holds a two-byte UTF-8 character to show that text beyond ASCII survives. The hyphen after
    // it also ends the hex escape, which would otherwise swallow the digits.
    const std::string secret = "agent-key-\xc3\xa9-0123456789";
    auto blob = protect(as_bytes(secret));
    ASSERT_TRUE(blob) << blob.error();
    const std::string blob_text(blob->begin(), blob->end());
    EXPECT_EQ(blob_text.find("agent-key"), std::string::npos);
    auto plain = unprotect(*blob);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, secret);
}

TEST(Protect, TamperedBlobsFail) {
    IsolatedHome home;
    auto blob = protect(as_bytes("token"));
    ASSERT_TRUE(blob);

    auto tampered = *blob;
    // One flipped bit, a missing last byte and an empty blob each have to fail.
    tampered.back() ^= 1;
    EXPECT_FALSE(unprotect(tampered));
    EXPECT_FALSE(unprotect(std::span(*blob).first(blob->size() - 1)));
    EXPECT_FALSE(unprotect({}));
}

TEST(Protect, ResultMustBeText) {
    IsolatedHome home;
    // 0xFF never occurs in valid UTF-8. protect takes any bytes, so the refusal comes when
    // unprotect checks its result.
    auto blob = protect(as_bytes("\xff\xfe"));
    ASSERT_TRUE(blob);
    EXPECT_FALSE(unprotect(*blob));
}

// The master key of the XDG folders; Windows keeps the key with the account
// and has its own tests.
#ifndef _WIN32

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits and keeps the permissions.
    return info.st_mode & 0777;
}

TEST(Protect, TheMasterKeyIsOwnerOnlyOutsideAnyDataFolder) {
    IsolatedHome home;
    // The first protect call creates the key file that the following lines inspect.
    ASSERT_TRUE(protect(as_bytes("x")));
    EXPECT_EQ(mode_of(home.secret_key()), 0600u);
    EXPECT_EQ(mode_of(home.secret_key().parent_path()), 0700u);
    EXPECT_EQ(std::filesystem::file_size(home.secret_key()), 32u);
}

TEST(Protect, BlobsFromAnotherKeyFail) {
    IsolatedHome home;
    auto blob = protect(as_bytes("token"));
    ASSERT_TRUE(blob);
    home.switch_user("other-user");
    EXPECT_FALSE(unprotect(*blob)) << "another user's key must not open it";
    EXPECT_FALSE(std::filesystem::exists(home.root() / "other-user")) << "reading never creates a key";
}

TEST(Protect, DamagedMasterKeyIsNeverReplaced) {
    IsolatedHome home;
    ASSERT_TRUE(protect(as_bytes("x")));
    // Five bytes instead of 32. A new key in its place would make every blob written under the old
    // one unreadable, so protect has to fail and leave the file as it is.
    testing::write_text(home.secret_key(), "short");
    EXPECT_FALSE(protect(as_bytes("x")));
    EXPECT_FALSE(protection_available());
    EXPECT_EQ(testing::read_text(home.secret_key()), "short");
}

TEST(Protect, UnavailableWithoutAnyHome) {
    ScopedEnv env;
    // With neither variable set there is no folder to keep the key in, so protect reports failure.
    env.set("HOME", std::nullopt);
    env.set("XDG_DATA_HOME", std::nullopt);
    EXPECT_FALSE(protection_available());
    EXPECT_FALSE(protect(as_bytes("x")));
}

#endif

}  // namespace
}  // namespace lumenrift::platform

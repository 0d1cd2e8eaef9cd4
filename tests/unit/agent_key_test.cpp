/*
 * Saves, loads, inspects and forgets the key kept in the file agent-key of a data folder.
 * load_agent_key gives the key or nothing, and inspect_agent_key tells apart the reasons for
 * nothing, so several tests ask both about the same file. An IsolatedHome is set up before any key
 * call, because opening a protected key depends on the current user. The remaining tests put
 * something other than a good key file in place: a pipe, a folder, or nothing at all.
 */
#include "identity/agent_key.hpp"
#include "support/held_open_file.hpp"
#include "support/isolated_home.hpp"
#include "support/missing_folder_text.hpp"
#include "support/under_wine.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace lumenrift::identity {
namespace {

using testing::IsolatedHome;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

TEST(AgentKey, SavedProtectedAndLoadedBack) {
    IsolatedHome home;
    TempFolder data;
    ASSERT_TRUE(save_agent_key(data.path(), "ak_live_secret"));
    const std::string stored = read_text(data / "agent-key");
    EXPECT_TRUE(stored.starts_with("enc:"));
    // The prefix alone would not prove protection, so the plain key must not turn up anywhere in
    // the file.
    EXPECT_EQ(stored.find("ak_live_secret"), std::string::npos);
    EXPECT_EQ(data.names(), std::vector<std::string>{"agent-key"});
    EXPECT_EQ(load_agent_key(data.path()), "ak_live_secret");
}

#ifndef _WIN32
// Another user's key is another key file; Windows keeps the key with the account.
TEST(AgentKey, AKeyProtectedForAnotherUserIsNoLink) {
    IsolatedHome home;
    TempFolder data;
    ASSERT_TRUE(save_agent_key(data.path(), "ak_live_secret"));
    // The switch comes after the save and leaves the file as it was, so only the change of user
    // can make the load fail.
    home.switch_user("someone-else");
    EXPECT_FALSE(load_agent_key(data.path())) << "a foreign key counts as no link";
    const auto stored = inspect_agent_key(data.path());
    EXPECT_EQ(stored.state, StoredKey::not_opened);
    EXPECT_FALSE(stored.detail.empty()) << "why it did not open";
}
#endif

TEST(AgentKey, ReadingTheFileForms) {
    IsolatedHome home;
    TempFolder data;
    struct Case {
        std::string content;
        std::optional<std::string> key;
        StoredKey::State state;  // as told to a person who asks why
    };
    const Case cases[] = {
        {"clear-key\n", "clear-key", StoredKey::clear_key},
        {" \t clear key \r\n", "clear key", StoredKey::clear_key},
        {"", std::nullopt, StoredKey::unusable},
        {"\n\n", std::nullopt, StoredKey::unusable},
        {"enc:", std::nullopt, StoredKey::not_opened},
        {"enc:not a blob at all", std::nullopt, StoredKey::not_opened},
        {"ENC:clear", "ENC:clear", StoredKey::clear_key},
        {"\xff\xfe", std::nullopt, StoredKey::unusable},
    };
    // Outer white space is trimmed and inner kept: " \t clear key \r\n" gives "clear key". The
    // prefix is case sensitive, so "ENC:clear" is itself a key, while a bare "enc:" counts as
    // protected but not opened.
    for (const auto& c : cases) {
        write_text(data / "agent-key", c.content);
        EXPECT_EQ(load_agent_key(data.path()), c.key) << c.content;
        EXPECT_EQ(inspect_agent_key(data.path()).state, c.state) << c.content;
    }
    // The last case left unusable bytes in the file, so this save also shows that bad content does
    // not block a new key.
    ASSERT_TRUE(save_agent_key(data.path(), "protected-key"));
    EXPECT_EQ(inspect_agent_key(data.path()).state, StoredKey::protected_key);
    std::filesystem::remove(data / "agent-key");
    EXPECT_FALSE(load_agent_key(data.path()));
    EXPECT_EQ(inspect_agent_key(data.path()).state, StoredKey::missing);
}

TEST(AgentKey, ReplacingTheKeyNeverTruncatesTheOldFile) {
    if (testing::under_wine()) GTEST_SKIP() << "Wine cannot rename over a file that another handle holds open";
    IsolatedHome home;
    TempFolder data;
    ASSERT_TRUE(save_agent_key(data.path(), "first-key"));
    const std::string old_content = read_text(data / "agent-key");
    // Must be opened before the second save, so that the handle refers to the first file and not
    // to its replacement.
    testing::HeldOpenFile old_file(data / "agent-key");
    ASSERT_TRUE(old_file.is_open());
    ASSERT_TRUE(save_agent_key(data.path(), "second-key"));
    // A reader that opened the old file still sees all of it: the new key
    // went into a new file that replaced the name.
    EXPECT_EQ(old_file.read_rest(), old_content);
    EXPECT_EQ(load_agent_key(data.path()), "second-key");
    EXPECT_EQ(data.names(), std::vector<std::string>{"agent-key"});
}

#ifndef _WIN32
// Opening a pipe for reading normally blocks until a writer comes. None does here, so a plain
// blocking open would hang this test.
TEST(AgentKey, AFifoIsNoKey) {
    IsolatedHome home;
    TempFolder data;
    ASSERT_EQ(::mkfifo((data / "agent-key").c_str(), 0600), 0);
    EXPECT_FALSE(load_agent_key(data.path())) << "must not wait for a writer";
}
#endif

TEST(AgentKey, AFolderIsNoKey) {
    IsolatedHome home;
    TempFolder data;
    std::filesystem::create_directory(data / "agent-key");
    EXPECT_FALSE(load_agent_key(data.path()));
    EXPECT_EQ(inspect_agent_key(data.path()).state, StoredKey::unreadable);
    // The folder is empty, so a plain std::filesystem::remove would delete it and report success.
    EXPECT_FALSE(forget_agent_key(data.path())) << "a folder is not the key";
    EXPECT_TRUE(std::filesystem::is_directory(data / "agent-key"));
}

TEST(AgentKey, SaveFailureNamesTheCause) {
    IsolatedHome home;
    TempFolder data;
    const auto saved = save_agent_key(data / "missing", "k");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Cannot save the key: " + testing::missing_folder_text());
}

TEST(AgentKey, ForgetIsSuccessEvenWithoutAKey) {
    IsolatedHome home;
    TempFolder data;
    // The goal is that no key is left, so a file that was never there is no error.
    EXPECT_TRUE(forget_agent_key(data.path()));
    write_text(data / "agent-key", "k");
    EXPECT_TRUE(forget_agent_key(data.path()));
    EXPECT_FALSE(std::filesystem::exists(data / "agent-key"));

}

}  // namespace
}  // namespace lumenrift::identity

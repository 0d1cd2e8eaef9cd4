/*
 * Runs the file writers against real temporary folders. atomic_write puts the bytes into a
 * temporary file beside the target and renames it over the target, so a reader sees the old
 * content or the new, not a mixture. Several tests therefore list the folder as well as read the
 * file, since a leftover temporary file shows only there.
 */
#include "state/atomic_write.hpp"
#include "support/held_open_file.hpp"
#include "support/missing_folder_text.hpp"
#include "support/temp_folder.hpp"
#include "support/under_wine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace lumenrift::state {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

TEST(AtomicWrite, NewFileIntoEmptyFolderLeavesOnlyThatFile) {
    TempFolder folder;
    ASSERT_TRUE(atomic_write(folder / "device-token.json", std::string_view("{}")));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"device-token.json"});
    EXPECT_EQ(read_text(folder / "device-token.json"), "{}");
#ifndef _WIN32  // Windows files have no mode; who may read them is the platform tests' matter there
    // The mask leaves just the permission bits for owner, group and others, which must come to
    // 0600.
    EXPECT_EQ(std::filesystem::status(folder / "device-token.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << "state files may hold secrets";
#endif
}

TEST(AtomicWrite, ReplacesAFileThatAReaderHoldsOpen) {
    if (testing::under_wine()) GTEST_SKIP() << "Wine cannot rename over a file that another handle holds open";
    TempFolder folder;
    const auto target = folder / "app-session.json";
    write_text(target, "old");
    {
        // The inner block closes the reader before the folder is listed and later removed; on
        // Windows an open file can block the removal of its folder.
        testing::HeldOpenFile reader(target);
        ASSERT_TRUE(reader.is_open());

        ASSERT_TRUE(atomic_write(target, std::string_view("new content")));
        EXPECT_EQ(read_text(target), "new content");
        EXPECT_EQ(reader.read_rest(), "old") << "the reader keeps the whole old content";
    }
    EXPECT_EQ(folder.names(), std::vector<std::string>{"app-session.json"});
}

TEST(AtomicWrite, FailedRenameKeepsTheTargetAndRemovesTheTemporaryFile) {
    TempFolder folder;
    // A non-empty folder cannot be replaced by a file.
    std::filesystem::create_directories(folder / "target" / "inside");
    // The parent folder is writable, so the temporary file can be created and the failure comes at
    // the rename.
    const auto result = atomic_write(folder / "target", std::string_view("bytes"));
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
    EXPECT_EQ(folder.names(), std::vector<std::string>{"target"});
    EXPECT_TRUE(std::filesystem::is_directory(folder / "target" / "inside"));
}

TEST(AtomicWrite, FailedCreateReportsTheSystemError) {
    TempFolder folder;
    // The temporary file belongs in the same missing folder, so this fails before there is
    // anything to rename.
    const auto result = atomic_write(folder / "missing" / "file.json", std::string_view("x"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), testing::missing_folder_text());
    EXPECT_TRUE(folder.names().empty());
}

TEST(AtomicWrite, TemporaryNamesAreBesideTheTargetAndDiffer) {
    const std::filesystem::path target = "/some/folder/device-token.json";
    const auto first = temporary_path_for(target);
    const auto second = temporary_path_for(target);
    EXPECT_EQ(first.parent_path(), target.parent_path());
    // A rename works only within one file system, hence the same parent folder. The suffix is
    // eight lower-case hex digits, as in ".tmp-0a1b2c3d".
    EXPECT_TRUE(std::regex_match(first.filename().string(), std::regex(R"(device-token\.json\.tmp-[0-9a-f]{8})")))
        << first;
    EXPECT_NE(first, second);
}

TEST(WholeFileWrite, TruncatesAndWrites) {
    TempFolder folder;
    // The old content is longer on purpose: without truncation the file would read "shorth longer
    // old content".
    write_text(folder / "f", "a much longer old content");
    const std::string text = "short";
    ASSERT_TRUE(whole_file_write(folder / "f", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    EXPECT_EQ(read_text(folder / "f"), "short");
}

}  // namespace
}  // namespace lumenrift::state

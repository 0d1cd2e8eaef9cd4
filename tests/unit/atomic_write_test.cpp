#include "state/atomic_write.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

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
    struct stat info {};
    ASSERT_EQ(::stat((folder / "device-token.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "state files may hold secrets";
}

TEST(AtomicWrite, ReplacesAFileThatAReaderHoldsOpen) {
    TempFolder folder;
    const auto target = folder / "app-session.json";
    write_text(target, "old");
    const int reader = ::open(target.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);

    ASSERT_TRUE(atomic_write(target, std::string_view("new content")));
    EXPECT_EQ(read_text(target), "new content");
    char buffer[16] = {};
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer), "old") << "the reader keeps the whole old content";
    ::close(reader);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"app-session.json"});
}

TEST(AtomicWrite, FailedRenameKeepsTheTargetAndRemovesTheTemporaryFile) {
    TempFolder folder;
    // A non-empty folder cannot be replaced by a file.
    std::filesystem::create_directories(folder / "target" / "inside");
    const auto result = atomic_write(folder / "target", std::string_view("bytes"));
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
    EXPECT_EQ(folder.names(), std::vector<std::string>{"target"});
    EXPECT_TRUE(std::filesystem::is_directory(folder / "target" / "inside"));
}

TEST(AtomicWrite, FailedCreateReportsTheSystemError) {
    TempFolder folder;
    const auto result = atomic_write(folder / "missing" / "file.json", std::string_view("x"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No such file or directory");
    EXPECT_TRUE(folder.names().empty());
}

TEST(AtomicWrite, TemporaryNamesAreBesideTheTargetAndDiffer) {
    const std::filesystem::path target = "/some/folder/device-token.json";
    const auto first = temporary_path_for(target);
    const auto second = temporary_path_for(target);
    EXPECT_EQ(first.parent_path(), target.parent_path());
    EXPECT_TRUE(std::regex_match(first.filename().string(), std::regex(R"(device-token\.json\.tmp-[0-9a-f]{8})")))
        << first;
    EXPECT_NE(first, second);
}

TEST(WholeFileWrite, TruncatesAndWrites) {
    TempFolder folder;
    write_text(folder / "f", "a much longer old content");
    const std::string text = "short";
    ASSERT_TRUE(whole_file_write(folder / "f", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    EXPECT_EQ(read_text(folder / "f"), "short");
}

}  // namespace
}  // namespace lumenrift::state

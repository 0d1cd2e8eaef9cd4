/*
 * Checks that make_usable_folder creates a missing folder along with its parents, accepts one that
 * already exists, and reports the path and the system's reason when a file is in the way.
 */
#include "state/state_folder.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumenrift::state {
namespace {

TEST(StateFolder, MakingAUsableFolder) {
    lumenrift::testing::TempFolder root;
    const auto nested = root / "data" / "shared" / "s";
    ASSERT_TRUE(make_usable_folder(nested));
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    EXPECT_TRUE(make_usable_folder(nested)) << "an existing folder is fine";

    lumenrift::testing::write_text(root / "file", "not a folder");
    const auto blocked = make_usable_folder(root / "file");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Cannot use " + (root / "file").string() + ": Not a directory");
    // Here the file is a parent of the folder, yet the error names the full path asked for, not
    // the part that blocks it.
    const auto below_file = make_usable_folder(root / "file" / "shared" / "s");
    ASSERT_FALSE(below_file);
    EXPECT_EQ(below_file.error(), "Cannot use " + (root / "file" / "shared" / "s").string() + ": Not a directory");
}

}  // namespace
}  // namespace lumenrift::state

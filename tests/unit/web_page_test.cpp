#include "platform/platform.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace lumenrift::platform {
namespace {

using testing::TempFolder;

// Waits for the detached opener to leave its mark; generous, not a timing check.
bool appears(const std::filesystem::path& path) {
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::filesystem::exists(path);
}

TEST(OpenWebPage, OnlyWebAddressesReachTheOpenerAsOneArgument) {
    TempFolder folder;
    const auto opener = folder / "opener";
    // Records its argument count and its first argument, each in a file of its own.
    testing::write_text(opener, "#!/bin/sh\nprintf '%s' \"$#\" > \"$0.count.$$\"\nprintf '%s' \"$1\" > \"$0.url.$$\"\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);

    for (const char* refused : {"javascript:alert(1)", "file:///etc/passwd", "", "calc.exe", "ftp://host/x"})
        open_web_page(refused, opener.string());

    const std::string address = "HTTPS://site.example/link?code=a b&x=$(touch pwned);'\"";
    open_web_page(address, opener.string());

    std::filesystem::path url_file;
    for (int i = 0; i < 500 && url_file.empty(); ++i) {
        for (const auto& name : folder.names())
            if (name.starts_with("opener.url.")) url_file = folder / name;
        if (url_file.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(url_file.empty()) << "the opener never ran";
    const auto count_file = folder / ("opener.count." + url_file.extension().string().substr(1));
    ASSERT_TRUE(appears(count_file));
    // Let the write finish: the script writes the count first.
    for (int i = 0; i < 500 && testing::read_text(url_file) != address; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testing::read_text(url_file), address);
    EXPECT_EQ(testing::read_text(count_file), "1");

    std::size_t runs = 0;
    for (const auto& name : folder.names()) runs += name.starts_with("opener.url.");
    EXPECT_EQ(runs, 1u) << "no other address was handed over";
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

}  // namespace
}  // namespace lumenrift::platform

/*
 * Gives a test its own directory under the system's temporary path and removes it with its
 * contents when the object goes away. The constructor claims a new name; the destructor opens up
 * permissions first, then deletes, and ignores file errors. The free functions read and write
 * whole files in binary mode, so line ends stay as they are.
 */
#include "support/temp_folder.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace lumenrift::testing {

TempFolder::TempFolder() {
    std::random_device random_source;
    // A random name, until one was not taken: the folder is made only when new.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The prefix takes 15 characters, the hex number 8 and the terminator 1: 24 of the 32.
        char name[32];
        std::snprintf(name, sizeof name, "lumenrift-test-%08x", static_cast<unsigned>(random_source()));
        const auto candidate = std::filesystem::temp_directory_path() / name;
        if (!std::filesystem::create_directory(candidate)) continue;
        path_ = candidate;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);  // the owner's alone
        return;
    }
    throw std::runtime_error("no free name for a temporary folder");
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Tests may take permissions away; give them back so removal works.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // This comes before the increment that enters a folder, since a folder without permissions
        // could not be opened.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::names() const {
    std::vector<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) result.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorted names can be compared with a fixed list.
    std::sort(result.begin(), result.end());
    return result;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened gives an empty string, just as an empty file does.
    content << in.rdbuf();
    return content.str();
}

void write_text(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace lumenrift::testing

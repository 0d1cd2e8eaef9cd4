#pragma once
// The argument and environment lists posix_spawn takes: strings it can point
// into, ended by a null pointer.

#include "support/sanitizer_report.hpp"

#include <map>
#include <string>
#include <vector>

namespace lumenrift::testing {

class SpawnList {
public:
    explicit SpawnList(std::vector<std::string> strings) : strings_(std::move(strings)) {
        for (auto& s : strings_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    SpawnList(const SpawnList&) = delete;
    SpawnList& operator=(const SpawnList&) = delete;

    char* const* data() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// The program's own name first, then its arguments.
inline std::vector<std::string> argument_list(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// "NAME=value" for each variable, and the sanitizer settings the test runs with.
inline std::vector<std::string> environment_list(const std::map<std::string, std::string>& environment) {
    auto all = sanitizer_environment();
    for (const auto& [name, value] : environment) all[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : all) entries.push_back(name + "=" + value);
    return entries;
}

}  // namespace lumenrift::testing

#pragma once
// A property a target holds the code to: when it does not hold, the target
// says which and stops, so that libFuzzer keeps the input that did it.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace lumenrift::fuzz {

inline void expect(bool holds, std::string_view what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz property failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

}  // namespace lumenrift::fuzz

#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumenrift::testing {

// Sets (or, with nullopt, unsets) environment variables for the lifetime of
// the object and restores what was there before. Windows keeps no empty
// variables: there the empty value unsets too.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace lumenrift::testing

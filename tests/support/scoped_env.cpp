#include "support/scoped_env.hpp"

#include <cstdlib>

namespace lumenrift::testing {

namespace {

void apply(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // Changes the process environment as well as the C runtime's copy; the
    // empty value removes the variable.
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
#endif
}

}  // namespace

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    const char* before = std::getenv(name.c_str());
    saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
    apply(name, value);
}

ScopedEnv::~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
}

}  // namespace lumenrift::testing

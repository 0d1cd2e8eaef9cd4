#include "support/scoped_env.hpp"

#include "platform/platform.hpp"

#include <cstdlib>
#include <utility>

namespace lumenrift::testing {

namespace {

#ifdef _WIN32
// Changes the process environment as well as the C runtime's copy, in UTF-16
// as the program reads it (the narrow calls would take our UTF-8 for the
// console's code page); the empty value removes the variable.
void put(const std::string& name, const std::optional<std::string>& value) {
    const auto wide = [](const std::string& utf8) { return platform::path_from_utf8(utf8).native(); };
    ::_wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
}
#else
void put(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}
#endif

}  // namespace

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    saved_.push_back(std::pair<std::string, std::optional<std::string>>(name, platform::environment_variable(name.c_str())));
    put(name, value);
}

ScopedEnv::~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first, it->second);
}

}  // namespace lumenrift::testing

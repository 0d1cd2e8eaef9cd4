#include "support/scoped_env.hpp"

#include <cstdlib>
#include <utility>

#ifdef _WIN32
#include <filesystem>
#endif

namespace lumenrift::testing {

namespace {

#ifdef _WIN32
// The program reads its environment as UTF-16; the C runtime's narrow calls
// would take our UTF-8 for the console's code page.
std::wstring wide(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

std::optional<std::string> current(const std::string& name) {
    const wchar_t* value = ::_wgetenv(wide(name).c_str());
    if (value == nullptr) return std::nullopt;
    const auto utf8 = std::filesystem::path(value).u8string();
    return std::string(utf8.begin(), utf8.end());
}

// Changes the process environment as well as the C runtime's copy; the empty
// value removes the variable.
void put(const std::string& name, const std::optional<std::string>& value) {
    ::_wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
}
#else
std::optional<std::string> current(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void put(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}
#endif

}  // namespace

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    std::optional<std::string> before = current(name);
    saved_.push_back(std::pair<std::string, std::optional<std::string>>(name, std::move(before)));
    put(name, value);
}

ScopedEnv::~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first, it->second);
}

}  // namespace lumenrift::testing

#include "platform/platform.hpp"
#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <optional>
#include <string>

namespace lumenrift::platform {

namespace {

// The variable's value when it is set, even to the empty text. Read from
// the process environment itself, not the C runtime's copy of it, so that a
// value set by either means is seen.
std::optional<std::wstring> wide_environment(const wchar_t* name) {
    std::wstring value(64, L'\0');
    for (;;) {
        // An empty value and a missing one both give 0; only the error tells them apart.
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        // Too small: n is the size needed, terminator included.
        value.resize(n);
    }
}

}  // namespace

std::optional<std::string> environment_variable(const char* name) {
    auto value = wide_environment(windows::wide_from_utf8(name).c_str());
    if (!value) return std::nullopt;
    return windows::utf8_from_wide(*value);
}

std::optional<std::filesystem::path> user_data_root() {
    auto folder = wide_environment(L"APPDATA");
    if (!folder || folder->empty()) return std::nullopt;
    return std::filesystem::path(std::move(*folder));
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(windows::wide_from_utf8(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return windows::utf8_from_wide(path.native()); }

}  // namespace lumenrift::platform

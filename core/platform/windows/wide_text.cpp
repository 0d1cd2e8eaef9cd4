/*
 * Converts between UTF-8 and UTF-16 with two calls each way: the first measures, the second fills
 * a string of that size. Lengths are passed explicitly, so embedded nulls are kept and no
 * terminator is counted. An empty result can mean empty input, input too long or a failed call.
 */
#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <climits>

namespace lumenrift::platform::windows {

// Flags 0 on both sides: no failure on bad input, replacement instead.

std::wstring wide_from_utf8(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    const int written = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), needed);
    wide.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return wide;
}

std::string utf8_from_wide(std::wstring_view text) {
    // One UTF-16 unit becomes at most three UTF-8 bytes, so this bound keeps `needed` within an
    // int.
    if (text.empty() || text.size() > INT_MAX / 3) return {};
    const int length = static_cast<int>(text.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    const int written = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), needed, nullptr, nullptr);
    utf8.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return utf8;
}

}  // namespace lumenrift::platform::windows

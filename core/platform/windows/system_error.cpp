/*
 * Turns a system error code into one line of UTF-8, falling back to the number when the system
 * gives no text for it.
 */
#include "platform/windows/system_error.hpp"

#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <string_view>

namespace lumenrift::platform::windows {

std::string error_text(unsigned long error) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring_view text(buffer, buffer != nullptr ? length : 0);
    // The system's messages end in a line break; a message is one line here.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.remove_suffix(1);
    std::string utf8 = utf8_from_wide(text);
    // Freed only after the conversion, because `text` is a view into this buffer.
    if (buffer != nullptr) ::LocalFree(buffer);
    if (utf8.empty()) utf8 = "System error " + std::to_string(error) + ".";
    return utf8;
}

// Call this before anything else that may change the thread's last error.
std::string last_error_text() { return error_text(::GetLastError()); }

}  // namespace lumenrift::platform::windows

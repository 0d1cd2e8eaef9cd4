/*
 * Supplies the operating system's own wording for a missing folder, in UTF-8 and without a
 * trailing line break, for comparison with messages.
 */
#include "support/missing_folder_text.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace lumenrift::testing {

#ifdef _WIN32

// Worded by the system in the user's language, so asked of the system.
std::string missing_folder_text() {
    wchar_t wide[512];
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                    ERROR_PATH_NOT_FOUND, 0, wide, sizeof wide / sizeof wide[0], nullptr);
    while (length > 0 && (wide[length - 1] == L'\r' || wide[length - 1] == L'\n' || wide[length - 1] == L' ')) --length;
    if (length == 0) return {};
    // One UTF-16 unit needs at most three UTF-8 bytes, so four per unit always suffice.
    std::string text(static_cast<std::size_t>(length) * 4, '\0');
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text.data(),
                                        static_cast<int>(text.size()), nullptr, nullptr);
    // Cuts the text to the bytes written; a failed conversion gives an empty string.
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

#else

std::string missing_folder_text() { return "No such file or directory"; }

#endif

}  // namespace lumenrift::testing

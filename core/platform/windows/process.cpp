#include "platform/platform.hpp"
#include "platform/windows/system_error.hpp"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace lumenrift::platform {

namespace {

bool has_standard_handle(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

std::string_view platform_name() { return "windows"; }

// Writing to a closed pipe fails with an error here rather than ending the
// process, and the system heap needs no tuning: only the streams need care.
void prepare_process() {
    // Lines end in exactly "\n" on every stream, as on every other system
    // (the console moves to the next line on it alone), and the line reader
    // sees "\r\n" as sent. A stream the launcher did not give us is left
    // alone.
    if (has_standard_handle(STD_INPUT_HANDLE)) ::_setmode(::_fileno(stdin), _O_BINARY);
    if (has_standard_handle(STD_OUTPUT_HANDLE)) ::_setmode(::_fileno(stdout), _O_BINARY);
    if (has_standard_handle(STD_ERROR_HANDLE)) ::_setmode(::_fileno(stderr), _O_BINARY);
    // Our text is UTF-8; a console shows it as such.
    ::SetConsoleOutputCP(CP_UTF8);
}

Result<std::filesystem::path> current_executable() {
    // The name may be longer than MAX_PATH; the call truncates silently and
    // returns the buffer's size when it does.
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return fail(windows::last_error_text());
        if (n < name.size()) {
            name.resize(n);
            return std::filesystem::path(std::move(name));
        }
        if (name.size() >= 32768) return fail(windows::error_text(ERROR_INSUFFICIENT_BUFFER));
        name.resize(name.size() * 2);
    }
}

}  // namespace lumenrift::platform

#include "platform/platform.hpp"
#include "platform/web_address.hpp"
#include "platform/windows/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows_command_line.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

namespace lumenrift::platform {

namespace {

void open_with_system(const std::wstring& url) {
    // The shell may hand the address over through COM; it asks for an
    // apartment on the calling thread. A thread that already has one keeps it.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) ::CoUninitialize();
}

// Starts `program url` without waiting for it. It gets none of our handles
// and a console of its own, never shown, so that nothing it prints lands
// among our lines.
void start_detached(const std::string& program, std::string_view url) {
    std::wstring line = windows::wide_from_utf8(windows_command_line::command_line(program, {std::string(url)}));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                          &started))
        return;
    const windows::UniqueHandle process(started.hProcess);
    const windows::UniqueHandle thread(started.hThread);
}

}  // namespace

void open_web_page(std::string_view url, const std::optional<std::string>& program) {
    // An address from outside must never be able to start a program.
    if (!is_web_address(url)) return;
    if (program) {
        start_detached(*program, url);
        return;
    }
    open_with_system(windows::wide_from_utf8(url));
}

}  // namespace lumenrift::platform

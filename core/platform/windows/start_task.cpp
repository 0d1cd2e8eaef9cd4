// The agent starts at sign-in through a task of the Windows task scheduler,
// made and run by the system's schtasks program. schtasks shares our standard
// streams, so the user sees what it says.

#include "platform/platform.hpp"
#include "platform/schtasks_arguments.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows_command_line.hpp"

#include <windows.h>

#include <string>
#include <vector>

namespace lumenrift::platform {

namespace {

constexpr const char* task_program = "schtasks";

// A standard handle the child can inherit, or null when we have none.
HANDLE inheritable_standard_handle(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

// Starts schtasks with these arguments and waits for it.
Status run_checked(const std::vector<std::string>& arguments) {
    std::wstring line = windows::wide_from_utf8(windows_command_line::command_line(task_program, arguments));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable_standard_handle(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable_standard_handle(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable_standard_handle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started))
        return fail(windows::last_error_text());
    const windows::UniqueHandle process(started.hProcess);
    const windows::UniqueHandle thread(started.hThread);
    if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return fail(windows::last_error_text());
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) return fail(windows::last_error_text());
    if (code != 0) return fail(std::string("\"") + task_program + "\" failed");
    return {};
}

}  // namespace

Status create_start_task(const std::filesystem::path& executable, const std::string& data_folder) {
    return run_checked(schtasks::create_arguments(path_to_utf8(executable), data_folder));
}

Status start_start_task() { return run_checked(schtasks::start_arguments()); }

void end_start_task() { (void)run_checked(schtasks::end_arguments()); }

Status delete_start_task() { return run_checked(schtasks::delete_arguments()); }

std::string_view start_task_started_line() {
    return "The agent now starts when you sign in to Windows, and has been started.";
}

}  // namespace lumenrift::platform

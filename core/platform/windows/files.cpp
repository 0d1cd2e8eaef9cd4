#include "platform/platform.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/unique_handle.hpp"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <vector>

// Not yet in every set of headers.
#ifndef FILE_RENAME_FLAG_REPLACE_IF_EXISTS
#define FILE_RENAME_FLAG_REPLACE_IF_EXISTS 0x00000001
#endif
#ifndef FILE_RENAME_FLAG_POSIX_SEMANTICS
#define FILE_RENAME_FLAG_POSIX_SEMANTICS 0x00000002
#endif

namespace lumenrift::platform {

namespace {

using windows::error_text;
using windows::UniqueHandle;

constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// One call moves at most this much; larger buffers go in pieces.
constexpr std::size_t largest_piece = 1u << 30;

// New files take the permissions of their folder; the data folder lives in
// the user's profile, which only the user (and the system) may read.
UniqueHandle create_for_writing(const std::filesystem::path& path, DWORD access) {
    return UniqueHandle(::CreateFileW(path.c_str(), access, share_all, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Returns ERROR_SUCCESS or the error of the failed write.
DWORD write_all(HANDLE file, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const auto piece = static_cast<DWORD>(std::min(bytes.size() - written, largest_piece));
        DWORD n = 0;
        if (!::WriteFile(file, bytes.data() + written, piece, &n, nullptr)) return ::GetLastError();
        if (n == 0) return ERROR_WRITE_FAULT;
        written += n;
    }
    return ERROR_SUCCESS;
}

// Renames the open file onto `target` by its handle, with the replace-even-
// if-open rules of newer systems. Returns ERROR_SUCCESS or the error.
DWORD rename_by_handle(HANDLE file, const std::filesystem::path& target) {
    std::error_code ec;
    const std::wstring name = std::filesystem::absolute(target, ec).native();
    if (ec) return ERROR_INVALID_NAME;
    const std::size_t name_bytes = name.size() * sizeof(wchar_t);
    const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t);
    // Aligned storage for the variable-length record.
    std::vector<std::uint64_t> storage((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::copy(name.begin(), name.end(), info->FileName);
    if (!::SetFileInformationByHandle(file, file_rename_info_ex, info, static_cast<DWORD>(size))) return ::GetLastError();
    return ERROR_SUCCESS;
}

// MoveFileExW refuses when another process holds the target open (a reader
// of the state file, a virus scanner); the rename by handle does not, where
// the system has it.
DWORD rename_onto(HANDLE file, const std::filesystem::path& temp, const std::filesystem::path& target) {
    if (::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return ERROR_SUCCESS;
    const DWORD first = ::GetLastError();
    if (first != ERROR_ACCESS_DENIED) return first;
    const DWORD retry = rename_by_handle(file, target);
    if (retry == ERROR_SUCCESS) return ERROR_SUCCESS;
    // Error 87: this system has no such rename, and the first error says more.
    return retry == ERROR_INVALID_PARAMETER ? first : retry;
}

}  // namespace

ReadOutcome read_file(const std::filesystem::path& path, std::size_t limit) {
    ReadOutcome outcome;
    auto failed = [&](ReadError kind, DWORD error) {
        outcome.bytes.clear();
        outcome.error = kind;
        outcome.message = error_text(error);
        return std::move(outcome);
    };
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD error = ::GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return failed(missing ? ReadError::not_found : ReadError::other, error);
    }
    // Only files on disk: a pipe or device where a state file should be could
    // block the read forever.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return failed(ReadError::other, ERROR_INVALID_PARAMETER);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return failed(ReadError::other, ::GetLastError());
    if (size.QuadPart > 0 && static_cast<std::uint64_t>(size.QuadPart) > limit)
        return failed(ReadError::too_large, ERROR_FILE_TOO_LARGE);

    outcome.bytes.resize(static_cast<std::size_t>(size.QuadPart) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == outcome.bytes.size()) {
            // The file grew while we read it.
            if (outcome.bytes.size() > limit) return failed(ReadError::too_large, ERROR_FILE_TOO_LARGE);
            outcome.bytes.resize(std::min(limit + 1, outcome.bytes.size() * 2 + 4096));
        }
        const auto piece = static_cast<DWORD>(std::min(outcome.bytes.size() - filled, largest_piece));
        DWORD n = 0;
        if (!::ReadFile(file.get(), outcome.bytes.data() + filled, piece, &n, nullptr))
            return failed(ReadError::other, ::GetLastError());
        if (n == 0) break;
        filled += n;
    }
    if (filled > limit) return failed(ReadError::too_large, ERROR_FILE_TOO_LARGE);
    outcome.bytes.resize(filled);
    return outcome;
}

Status write_and_replace(const std::filesystem::path& temp, const std::filesystem::path& target,
                         std::span<const std::uint8_t> bytes) {
    // DELETE access lets the rename by handle move the file it is writing.
    UniqueHandle file = create_for_writing(temp, GENERIC_WRITE | DELETE);
    DWORD error = file.valid() ? ERROR_SUCCESS : ::GetLastError();
    if (error == ERROR_SUCCESS) error = write_all(file.get(), bytes);
    if (error == ERROR_SUCCESS && !::FlushFileBuffers(file.get())) error = ::GetLastError();
    if (error == ERROR_SUCCESS) error = rename_onto(file.get(), temp, target);
    file.close();
    if (error != ERROR_SUCCESS) {
        ::DeleteFileW(temp.c_str());
        return fail(error_text(error));
    }
    return {};
}

Status write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    UniqueHandle file = create_for_writing(path, GENERIC_WRITE);
    if (!file.valid()) return fail(windows::last_error_text());
    if (const DWORD error = write_all(file.get(), bytes); error != ERROR_SUCCESS) return fail(error_text(error));
    return {};
}

}  // namespace lumenrift::platform

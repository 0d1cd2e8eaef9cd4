// A stand-in for the system's schtasks, placed beside a copy of the agent so
// that the agent starts it: it appends the arguments it received, one per
// line and a blank line after them, to the file named by
// LUMENRIFT_SCHTASKS_RECORD, and exits with LUMENRIFT_SCHTASKS_STATUS (0 when
// unset).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const auto bytes = std::filesystem::path(text).u8string();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const wchar_t* record = ::_wgetenv(L"LUMENRIFT_SCHTASKS_RECORD");
    if (record == nullptr) return 2;
    std::FILE* file = ::_wfopen(record, L"ab");
    if (file == nullptr) return 2;
    std::string lines;
    for (int i = 1; i < argc; ++i) lines += utf8(argv[i]) + "\n";
    lines += "\n";
    std::fwrite(lines.data(), 1, lines.size(), file);
    std::fclose(file);
    const wchar_t* status = ::_wgetenv(L"LUMENRIFT_SCHTASKS_STATUS");
    const int code = status ? std::wcstol(status, nullptr, 10) : 0;
    std::printf(code == 0 ? "SUCCESS: recorded.\n" : "ERROR: refused as asked.\n");
    return code;
}

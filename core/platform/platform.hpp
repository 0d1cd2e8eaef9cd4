#pragma once
// The only door to the operating system. Each operation has one
// implementation per system (posix/, windows/); nothing outside this folder
// includes a system header.

#include "result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::platform {

// --- Process ---------------------------------------------------------------

// The system's name as the service knows it ("linux", "windows").
std::string_view platform_name();

// Called once at the start of main: a launcher that closes our standard
// output must cost us the lines, not the process; the memory allocator is
// tuned for a steady stream of message buffers.
void prepare_process();

// --- Random bytes ------------------------------------------------------------

// Fills `out` from the system's preferred generator, falling back to the older
// one. Ends the process when neither can supply bytes: nothing secret can be
// made without them.
void random_bytes(std::span<std::uint8_t> out);

// --- Protected secrets ------------------------------------------------------------

// Fixed associated data bound into every protected blob; a blob protected
// with another value does not unprotect.
inline constexpr std::string_view protection_entropy = "lumenrift/agent/secrets/v2";
static_assert(protection_entropy.size() == 26);

// Whether secrets can be protected for the current user at all. When false,
// nothing that needs protection is stored.
bool protection_available();

// Encrypts `plain` for the current user. The failure carries the system's
// error text.
Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain);

// Decrypts a blob made by `protect` for this user; the result must be UTF-8.
Result<std::string> unprotect(std::span<const std::uint8_t> blob);

// --- Files ----------------------------------------------------------------------

enum class ReadError { none, not_found, too_large, other };

struct ReadOutcome {
    std::vector<std::uint8_t> bytes;
    ReadError error = ReadError::none;
    std::string message;  // the system's error text when `error` is set

    bool ok() const { return error == ReadError::none; }
};

// The whole file, when it holds at most `limit` bytes (a larger file is
// `too_large`, and is not read into memory).
ReadOutcome read_file(const std::filesystem::path& path, std::size_t limit);

// Steps of the atomic replace that touch the system: create `temp`
// (sharing read, write and delete), write all bytes, flush to stable storage,
// rename onto `target` while still open, close. Any failure removes `temp`
// and returns the first error; `target` is untouched unless the rename
// succeeded. New files are readable by their owner only.
Status write_and_replace(const std::filesystem::path& temp, const std::filesystem::path& target,
                         std::span<const std::uint8_t> bytes);

// Creates or truncates `path` and writes all bytes; no flush, no temporary
// file. A file it creates is readable by its owner only.
Status write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// --- Environment -------------------------------------------------------------

// The variable's value when it is set, even to the empty text.
std::optional<std::string> environment_variable(const char* name);

// --- Places -------------------------------------------------------------------------

// The folder under which per-user program data lives (the parent of the
// default data folder), or nothing when the system names none.
std::optional<std::filesystem::path> user_data_root();

// A path given by the user (a command-line argument) as the system spells it.
std::filesystem::path path_from_utf8(std::string_view text);
// A path as UTF-8 for messages; unrepresentable characters are replaced.
std::string path_to_utf8(const std::filesystem::path& path);

// --- Web pages ----------------------------------------------------------------------

// Asks the system to show `url` in the default browser. Only http and https
// addresses are ever handed over; anything else is ignored. `program`, when
// given, is run with the address as its only argument instead. The outcome is
// ignored and the call does not wait for the browser.
void open_web_page(std::string_view url, const std::optional<std::string>& program = std::nullopt);

// --- Start with the computer ---------------------------------------------------

// The full path of the running program.
Result<std::filesystem::path> current_executable();

// The agent's start-at-sign-in task, in four steps. Failures carry the
// system's error text, or "\"<program>\" failed" when the system's task
// program ran and refused. The task runs `<executable> run --data <folder>`
// with the folder exactly as typed.
Status create_start_task(const std::filesystem::path& executable, const std::string& data_folder);
Status start_start_task();
void end_start_task();  // best effort: every outcome is ignored
Status delete_start_task();

// What the user is told once the task exists and has been started.
std::string_view start_task_started_line();

}  // namespace lumenrift::platform

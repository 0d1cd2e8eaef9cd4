#pragma once
// The argument grammar: which family a command line belongs to, where its
// data folder lies and which command it names. Pure: no output, no files.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace lumenrift::cli {

struct ShowUsage {
    bool on_error_stream;  // false: asked for (help), true: a mistake
};
struct ShowHello {};
struct NoHomeFolder {};
// An argument that is not valid UTF-8; reported in the family's own way.
struct BadArgument {
    bool host_app;
};
struct HostAppCommand {
    std::filesystem::path data_folder;
    std::string data_folder_as_typed;  // names the installation to the launcher
    std::string word;  // launch-args, account or tunnel
    std::vector<std::string> arguments;
};
struct UnattendedCommand {
    std::filesystem::path data_folder;
    std::string word;  // "run" when the line names none
    std::string data_folder_as_typed;  // empty when no --data was given
    bool json = false;                 // diagnose --json
};

using Invocation = std::variant<ShowUsage, ShowHello, NoHomeFolder, BadArgument, HostAppCommand, UnattendedCommand>;

// `args` excludes the program name. `user_data_root` is where per-user data
// lives when no --data is given (nothing when the system names no place).
Invocation parse_command_line(std::span<const std::string> args,
                              const std::optional<std::filesystem::path>& user_data_root);

}  // namespace lumenrift::cli

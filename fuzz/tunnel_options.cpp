// Command-line arguments through the two parsers that read them: the whole
// line through parse_command_line, and the arguments of a host-app command
// through parse_tunnel_options, as `tunnel` and `launch-args` hand them on.
// The input is split at NUL into arguments (a NUL cannot be in one).

#include "cli/command_line.hpp"
#include "share/tunnel_options.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        args.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    (void)lumenrift::share::parse_tunnel_options(args);

    const auto invocation = lumenrift::cli::parse_command_line(args, std::filesystem::path("/home/user/.config"));
    if (const auto* command = std::get_if<lumenrift::cli::HostAppCommand>(&invocation)) {
        if (auto options = lumenrift::share::parse_tunnel_options(command->arguments))
            (void)lumenrift::share::working_folder(command->data_folder, *options);
    }
    return 0;
}

#include "cli/dispatch.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "share/event_stream.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace {

int run_agent(const std::vector<std::string>& args) {
    lumenrift::platform::prepare_process();
    if (const auto loaded = lumenrift::settings::load_settings(); !loaded) {
        lumenrift::share::write_stderr_line(loaded.error());
        return 1;
    }
    return lumenrift::cli::run_command_line(args);
}

}  // namespace

#ifdef _WIN32
// Windows hands the arguments over as UTF-16 only here; the narrow ones are in
// the console's code page and lose what it cannot spell.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(lumenrift::platform::path_to_utf8(std::filesystem::path(argv[i])));
    return run_agent(args);
}
#else
int main(int argc, char** argv) { return run_agent(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)); }
#endif

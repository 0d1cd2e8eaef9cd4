#include "cli/dispatch.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"

#include <openssl/crypto.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    lumenrift::platform::prepare_process();
    // The sync thread and the blocking pool are never joined, so one may be
    // inside OpenSSL while the process exits: OpenSSL's own clean-up at exit
    // would free what it is using.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    if (const auto loaded = lumenrift::settings::load_settings(); !loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().c_str());
        return 1;
    }
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return lumenrift::cli::run_command_line(args);
}

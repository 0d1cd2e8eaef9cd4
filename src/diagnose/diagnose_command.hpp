#pragma once
// `lumenrift-agent diagnose`: why players may not get in. Checks this
// computer's link, the web service, the relays and every tunnel's game
// server, one line each, then a line that sums up. Changes no file and never
// links; ends within 30 seconds.

#include <filesystem>
#include <string>

namespace lumenrift::diagnose {

struct DiagnoseOptions {
    std::filesystem::path data_folder;
    std::string agent = "lumenrift-agent";  // how the user starts it, with their --data
    bool json = false;                       // one JSON object per line
};

// Prints every finding; true when no check found a problem.
bool run_diagnose(const DiagnoseOptions& options);

}  // namespace lumenrift::diagnose

#pragma once
// The checks that need nothing but this computer: the data folder and the
// agent key in it. Neither changes a file.

#include "diagnose/check.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace lumenrift::diagnose {

// `agent` is how this user starts the program in a command they are told to
// run: "lumenrift-agent", with their --data when they gave one.
Check check_data_folder(const std::filesystem::path& folder, const std::string& agent);

struct KeyCheck {
    Check check;
    std::optional<std::string> key;  // when the service can be asked with it
};
KeyCheck check_agent_key(const std::filesystem::path& folder, const std::string& agent);

}  // namespace lumenrift::diagnose

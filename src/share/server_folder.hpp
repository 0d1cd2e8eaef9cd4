#pragma once
// What a tunnel takes from its state folder before it starts: the folder
// made if need be, its device token and its saved public address.

#include "share/saved_address.hpp"

#include <filesystem>
#include <string>

namespace lumenrift::share {

struct ServerFolder {
    std::string error;  // the system's text when the folder cannot be made
    std::string token;
    SavedAddress saved;
};

// Blocking: loading the token may unprotect it. Run it on the blocking pool.
ServerFolder open_server_folder(const std::filesystem::path& folder);

}  // namespace lumenrift::share

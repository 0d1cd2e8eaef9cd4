#pragma once
// The public address name remembered for one server in its folder's
// custom-address.json, and the region of the relay that holds it.

#include <filesystem>
#include <string>

namespace lumenrift::share {

// No saved address: three empty texts.
struct SavedAddress {
    std::string name;
    std::string address;
    std::string region;  // "in", "eu" or "la" when a name is saved
};

// A missing, unreadable or damaged file reads as no saved address; a file
// without a known region belongs to the first region.
SavedAddress load_saved_address(const std::filesystem::path& folder);

}  // namespace lumenrift::share

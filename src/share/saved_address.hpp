#pragma once
// The public address name remembered for one server in its folder's
// custom-address.json, and the region of the relay that holds it.

#include "result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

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

// Replaces the file as a whole, so that a crash mid-write leaves the old
// address rather than none. Empty texts record that the name was released.
// Fails with the system's error text.
Status save_address(const std::filesystem::path& folder, std::string_view name, std::string_view address,
                    std::string_view region);

}  // namespace lumenrift::share

#pragma once
// The two commands that look at or forget this computer's link. Neither asks
// the service anything.

#include "result.hpp"

#include <filesystem>

namespace lumenrift::cloud {

// Prints "Linked." or "Not linked."; always succeeds.
Status show_link_status(const std::filesystem::path& data_folder);

// Forgets the stored key and reminds the user to remove the agent on the
// website; fails only when the key file cannot be deleted.
Status unlink_computer(const std::filesystem::path& data_folder);

}  // namespace lumenrift::cloud

#pragma once

#include <string>

namespace lumenrift::testing {

// The system's text, on one line, for a file that cannot be made because its
// folder does not exist: the cause the agent names in such failures.
std::string missing_folder_text();

}  // namespace lumenrift::testing

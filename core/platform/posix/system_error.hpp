#pragma once
// Internal to the POSIX platform files.

#include <string>
#include <system_error>

namespace lumenrift::platform::posix {

inline std::string error_text(int error) { return std::system_category().message(error); }

}  // namespace lumenrift::platform::posix

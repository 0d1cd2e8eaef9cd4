#pragma once
// Internal to the Windows platform files.

#include <string>

namespace lumenrift::platform::windows {

// The system's own text for an error code (a GetLastError value), as one
// line of UTF-8.
std::string error_text(unsigned long error);

// The text for the calling thread's last error.
std::string last_error_text();

}  // namespace lumenrift::platform::windows

#pragma once
// Internal to the Windows platform files: the system speaks UTF-16, the rest
// of the agent UTF-8.

#include <string>
#include <string_view>

namespace lumenrift::platform::windows {

// Ill-formed UTF-8 becomes U+FFFD.
std::wstring wide_from_utf8(std::string_view text);

// Unpaired surrogates, which Windows names may hold, become U+FFFD.
std::string utf8_from_wide(std::wstring_view text);

}  // namespace lumenrift::platform::windows

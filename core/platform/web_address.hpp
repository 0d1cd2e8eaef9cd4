#pragma once
// Which addresses may be handed to the system to open. Plain text rules, the
// same on every system.

#include <string_view>

namespace lumenrift::platform {

// True for an address with the scheme http or https (in any letter case).
// An address from the service must never be able to start a program, so
// nothing else is opened.
bool is_web_address(std::string_view url);

}  // namespace lumenrift::platform

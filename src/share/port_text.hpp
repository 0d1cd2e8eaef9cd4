#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumenrift::share {

// A port as the launcher writes it: decimal digits after at most one "+",
// up to 65535 (0 included: whether 0 means anything is the caller's call).
std::optional<std::uint16_t> parse_port_text(std::string_view text);

}  // namespace lumenrift::share

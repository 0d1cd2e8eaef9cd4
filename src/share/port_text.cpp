/*
 * Reads a decimal port by accumulating digits, testing the range after each one so that a long
 * text is refused before the 32-bit value can wrap.
 */
#include "share/port_text.hpp"

namespace lumenrift::share {

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace lumenrift::share

#pragma once
// Reading a TCP or UDP port from a command-line word.

#include "result.hpp"

#include <charconv>
#include <cstdint>
#include <string>

namespace lumenrift::bench {

inline Result<std::uint16_t> parse_port(const std::string& text, const std::string& flag) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return fail(flag + " takes a port from 1 to 65535, not \"" + text + "\".");
    return static_cast<std::uint16_t>(value);
}

}  // namespace lumenrift::bench

/*
 * Strict parsing of command-line numbers: the whole word must be decimal digits and the value must
 * not be 0, otherwise the caller gets a message naming the flag.
 */
#pragma once
// Reading a port or a count from a command-line word.

#include "result.hpp"

#include <charconv>
#include <cstdint>
#include <string>

namespace lumenrift::bench {

inline Result<std::uint16_t> parse_port(const std::string& text, const std::string& flag) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing text such as "80x", and values too large for unsigned arrive
    // as an error in ec.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return fail(flag + " takes a port from 1 to 65535, not \"" + text + "\".");
    return static_cast<std::uint16_t>(value);
}

inline Result<std::uint64_t> parse_count(const std::string& text, const std::string& flag) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0)
        return fail(flag + " takes a whole number above 0, not \"" + text + "\".");
    return value;
}

}  // namespace lumenrift::bench

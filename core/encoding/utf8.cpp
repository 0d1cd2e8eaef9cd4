/*
 * Checks whether bytes are well-formed UTF-8 and repairs text that is not. is_valid_utf8 picks the
 * sequence length from the lead byte, then checks the continuation bytes and the narrower range
 * some leads set for the second byte. with_replacement_characters copies good text as it is and
 * otherwise puts one sequence at a time to the same check.
 */
#include "encoding/utf8.hpp"

#include <cstdint>

namespace lumenrift::encoding {

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    // The bounds test comes first, so a sequence cut off by the end fails instead of being read
    // past it.
    auto continuation = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
    while (i < n) {
        const std::uint8_t b = at(i);
        if (b < 0x80) {
            ++i;
        } else if (b >= 0xC2 && b <= 0xDF) {
            // C0 and C1 do not get here: they could only start overlong forms of ASCII.
            if (!continuation(i + 1)) return false;
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            if (!continuation(i + 1) || !continuation(i + 2)) return false;
            const std::uint8_t b1 = at(i + 1);
            if (b == 0xE0 && b1 < 0xA0) return false;  // overlong
            if (b == 0xED && b1 > 0x9F) return false;  // surrogate
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return false;
            const std::uint8_t b1 = at(i + 1);
            if (b == 0xF0 && b1 < 0x90) return false;  // overlong
            if (b == 0xF4 && b1 > 0x8F) return false;  // above U+10FFFF
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

namespace {

std::size_t sequence_length(std::uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    // Zero marks a byte that cannot start a sequence, such as a stray continuation byte.
    return 0;
}

}  // namespace

std::string with_replacement_characters(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    constexpr std::string_view replacement_character = "\xEF\xBF\xBD";
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t length = sequence_length(static_cast<std::uint8_t>(bytes[i]));
        if (length != 0 && i + length <= bytes.size() && is_valid_utf8(bytes.substr(i, length))) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append(replacement_character);
            // Skips one byte only, so the bytes after a broken lead are tried afresh: E2 82 41
            // gives two replacement characters and then "A".
            ++i;
        }
    }
    return out;
}

}  // namespace lumenrift::encoding

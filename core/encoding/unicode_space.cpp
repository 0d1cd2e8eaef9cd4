/*
 * Trims white space from both ends of UTF-8 text, decoding one code point at a time and testing it
 * against a fixed set. The front is scanned forwards by lead byte, the back in reverse over
 * continuation bytes. The result is a view into the caller's text and is valid only as long as
 * that text is.
 */
#include "encoding/unicode_space.hpp"

#include <cstdint>

namespace lumenrift::encoding {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

std::size_t length_from_lead(std::uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

// Decodes the sequence at `i`; `text` is valid UTF-8.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t length) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
    switch (length) {
        case 1: return b(0);
        case 2: return (char32_t{b(0)} & 0x1F) << 6 | (b(1) & 0x3F);
        case 3: return (char32_t{b(0)} & 0x0F) << 12 | (char32_t{b(1)} & 0x3F) << 6 | (b(2) & 0x3F);
        default:
            return (char32_t{b(0)} & 0x07) << 18 | (char32_t{b(1)} & 0x3F) << 12 | (char32_t{b(2)} & 0x3F) << 6 |
                   (b(3) & 0x3F);
    }
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = length_from_lead(static_cast<std::uint8_t>(text[begin]));
        // The length test comes first, so a sequence cut off by the end is not read past the text.
        if (begin + length > text.size() || !is_unicode_space(decode_at(text, begin, length))) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Steps back over continuation bytes (10xxxxxx) to the lead byte: for U+3000, stored as E3
        // 80 80, that is two steps.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        const std::size_t length = end - start;
        if (!is_unicode_space(decode_at(text, start, length))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace lumenrift::encoding

#include "encoding/console_text.hpp"

#include "encoding/utf8.hpp"

#include <algorithm>

namespace lumenrift::encoding {

namespace {

// Length of the sequence that starts with `lead` in well-formed UTF-8.
std::size_t character_bytes(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// C0 and DEL are single bytes; C1 (U+0080 to U+009F) is 0xC2 0x80–0x9F.
bool is_control_character(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) return lead < 0x20 || lead == 0x7F;
    return sequence.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(sequence[1]) <= 0x9F;
}

}  // namespace

std::string console_text(std::string_view text, std::size_t max_characters) {
    const auto valid = with_replacement_characters(text);
    std::string kept;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < valid.size() && characters < max_characters;) {
        const auto length = std::min(character_bytes(static_cast<unsigned char>(valid[at])), valid.size() - at);
        const auto sequence = std::string_view(valid).substr(at, length);
        at += length;
        if (is_control_character(sequence)) continue;
        kept += sequence;
        ++characters;
    }
    return kept;
}

}  // namespace lumenrift::encoding

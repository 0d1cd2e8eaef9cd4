/*
 * Turns bytes into hexadecimal text by looking up the high four bits, then the low four: 0x3f
 * gives "3f".
 */
#include "encoding/hex.hpp"

namespace lumenrift::encoding {

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace lumenrift::encoding

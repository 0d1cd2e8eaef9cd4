/*
 * Converts bytes to Base64 text and back, in the standard and the URL-safe alphabet. Both encoders
 * end in encode_into, which takes the alphabet and whether to pad. Both decoders end in
 * decode_digits, which knows nothing of padding: the standard one first strips its '=' signs in
 * decode_padded, while the URL one passes its text straight on, so there a '=' is refused like any
 * other foreign character. The reverse tables are computed from the alphabets at compile time, so
 * the two directions agree.
 */
#include "encoding/base64.hpp"

#include <array>

namespace lumenrift::encoding {

namespace {

constexpr std::string_view standard_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Real digits are 0 to 63, so this value cannot clash with one.
constexpr std::uint8_t invalid = 0xff;

constexpr std::array<std::uint8_t, 256> reverse_of(std::string_view alphabet) {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = invalid;
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr auto standard_reverse = reverse_of(standard_alphabet);
constexpr auto url_reverse = reverse_of(url_alphabet);

// Writes the encoding of `bytes` after the current end of `out`.
void encode_into(std::string& out, std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
    // For 8 bytes `full` is 6 and `rest` is 2; the tail is then 4 characters padded or 3 unpadded,
    // 12 or 11 in all.
    const std::size_t full = bytes.size() / 3 * 3;
    const std::size_t rest = bytes.size() - full;
    const std::size_t tail = rest == 0 ? 0 : (pad ? 4 : rest + 1);
    const std::size_t start = out.size();
    out.resize(start + full / 3 * 4 + tail);
    // Taken after the resize, which may have moved the buffer.
    char* p = out.data() + start;
    const std::uint8_t* in = bytes.data();
    for (std::size_t i = 0; i < full; i += 3) {
        const std::uint32_t n = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        p[0] = alphabet[(n >> 18) & 63];
        p[1] = alphabet[(n >> 12) & 63];
        p[2] = alphabet[(n >> 6) & 63];
        p[3] = alphabet[n & 63];
        p += 4;
    }
    if (rest == 0) return;
    // The missing low bytes count as zero, so the spare bits of the last digit are zero, as
    // decode_digits demands.
    std::uint32_t n = std::uint32_t{in[full]} << 16;
    if (rest == 2) n |= std::uint32_t{in[full + 1]} << 8;
    p[0] = alphabet[(n >> 18) & 63];
    p[1] = alphabet[(n >> 12) & 63];
    if (rest == 2) p[2] = alphabet[(n >> 6) & 63];
    else if (pad) p[2] = '=';
    if (pad) p[3] = '=';
}

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
    std::string out;
    encode_into(out, bytes, alphabet, pad);
    return out;
}

// `text` holds only alphabet characters (padding already removed).
template <class Bytes>
std::optional<Bytes> decode_digits(std::string_view text, const std::array<std::uint8_t, 256>& reverse) {
    using Byte = typename Bytes::value_type;
    // A single digit left over holds 6 bits, less than a byte, so no encoding has such a length.
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (const char c : text) {
        const std::uint8_t digit = reverse[static_cast<unsigned char>(c)];
        if (digit == invalid) return std::nullopt;
        // Used bits are never cleared: they move up and out of the 32 bits, and the cast to one
        // byte below drops those still there.
        accumulator = (accumulator << 6) | digit;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<Byte>(static_cast<std::uint8_t>(accumulator >> bits)));
        }
    }
    // Bits left over must be zero, so that every byte string has one encoding.
    if ((accumulator & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, standard_alphabet, true); }

void base64_append(std::string& out, std::span<const std::uint8_t> bytes) {
    encode_into(out, bytes, standard_alphabet, true);
}

namespace {

template <class Bytes>
std::optional<Bytes> decode_padded(std::string_view text) {
    // Empty text passes and decodes to an empty result, not to a failure.
    if (text.size() % 4 != 0) return std::nullopt;
    // Counts at most two signs; a third stays among the digits and fails in decode_digits, since
    // '=' is in neither alphabet.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::string_view digits = text.substr(0, text.size() - padding);
    if (padding > 0 && digits.size() % 4 == 0) return std::nullopt;  // "====" style
    return decode_digits<Bytes>(digits, standard_reverse);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    return decode_padded<std::vector<std::uint8_t>>(text);
}

std::optional<std::string> base64_decode_string(std::string_view text) { return decode_padded<std::string>(text); }

std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, url_alphabet, false); }

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
    return decode_digits<std::vector<std::uint8_t>>(text, url_reverse);
}

bool is_base64url_char(char c) { return url_reverse[static_cast<unsigned char>(c)] != invalid; }

}  // namespace lumenrift::encoding

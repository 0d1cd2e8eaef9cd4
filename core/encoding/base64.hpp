#pragma once
// Base64 in the two alphabets of RFC 4648: the standard one with padding
// (section 4) and the URL-safe one without padding (section 5). Decoding is
// strict: any character outside the alphabet, misplaced padding or stray
// trailing bits rejects the whole text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::encoding {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Length of the padded standard encoding of `byte_count` bytes.
constexpr std::size_t base64_encoded_size(std::size_t byte_count) { return (byte_count + 2) / 3 * 4; }
// Appends the padded standard encoding to `out`, so that a message around it
// can be built in one buffer.
void base64_append(std::string& out, std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// The same, for bytes that travel on as a string buffer.
std::optional<std::string> base64_decode_string(std::string_view text);

std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

bool is_base64url_char(char c);

}  // namespace lumenrift::encoding

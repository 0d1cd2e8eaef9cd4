#pragma once
// Base64 in the two alphabets of RFC 4648: the standard one with padding
// (section 4) and the URL-safe one without padding (section 5). Decoding is
// strict: any character outside the alphabet, misplaced padding or stray
// trailing bits rejects the whole text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::encoding {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

bool is_base64url_char(char c);

}  // namespace lumenrift::encoding

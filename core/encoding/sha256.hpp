#pragma once
// SHA-256 of a byte string: proof keys, endpoint keys and installation ids.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace lumenrift::encoding {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view text);

}  // namespace lumenrift::encoding

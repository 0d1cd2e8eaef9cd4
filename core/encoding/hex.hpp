#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace lumenrift::encoding {

// Two lowercase hexadecimal digits per byte, in order.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace lumenrift::encoding

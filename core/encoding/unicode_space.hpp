#pragma once

#include <string_view>

namespace lumenrift::encoding {

// Whether `code_point` has the Unicode White_Space property.
bool is_unicode_space(char32_t code_point);

// `text` (valid UTF-8) without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace lumenrift::encoding

#pragma once

#include <string_view>

namespace lumenrift::encoding {

// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

}  // namespace lumenrift::encoding

#pragma once

#include <string>
#include <string_view>

namespace lumenrift::encoding {

// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every byte that does not belong to a well-formed sequence
// replaced by U+FFFD, so that text from the system or a peer can always be
// written as JSON.
std::string with_replacement_characters(std::string_view bytes);

}  // namespace lumenrift::encoding

#pragma once
// A JSON string literal written by hand, for messages built straight into one
// buffer. The escaping is the compact layout's: quote, backslash and control
// characters only; everything else, UTF-8 included, is copied as it is.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumenrift::json {

// Bytes that append_quoted adds for `text`, both quotes included.
std::size_t quoted_size(std::string_view text);
void append_quoted(std::string& out, std::string_view text);

}  // namespace lumenrift::json

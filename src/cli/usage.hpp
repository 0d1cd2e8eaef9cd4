#pragma once

#include <string>
#include <string_view>

namespace lumenrift::cli {

// The usage text, without a final line feed.
std::string usage_text(std::string_view website_host);

}  // namespace lumenrift::cli

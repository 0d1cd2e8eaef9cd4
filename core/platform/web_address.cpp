#include "platform/web_address.hpp"

namespace lumenrift::platform {

bool is_web_address(std::string_view url) {
    auto starts_with_ci = [&](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = url[i];
            const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            // Only the address is folded, so prefixes must be given in lowercase.
            if (lower != prefix[i]) return false;
        }
        return true;
    };
    return starts_with_ci("http://") || starts_with_ci("https://");
}

}  // namespace lumenrift::platform

#include "diagnose/shown_text.hpp"

#include "encoding/console_text.hpp"

namespace lumenrift::diagnose {

std::string shown_text(std::string_view text) {
    auto shown = encoding::console_text(text, 100);
    const auto first = shown.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return shown.substr(first, shown.find_last_not_of(' ') - first + 1);
}

// Empty text stays empty instead of becoming a lone full stop.
std::string sentence(std::string text) {
    if (!text.empty() && !text.ends_with(".")) text += ".";
    return text;
}

}  // namespace lumenrift::diagnose

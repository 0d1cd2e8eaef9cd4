#pragma once
// Text from a local server, made safe to show on one line of a console or in
// JSON: any byte that is not UTF-8 replaced, control characters dropped,
// spaces trimmed, at most 100 characters.

#include <string>
#include <string_view>

namespace lumenrift::diagnose {

std::string shown_text(std::string_view text);

// A system's message as a sentence of its own, ending with a full stop.
std::string sentence(std::string text);

}  // namespace lumenrift::diagnose

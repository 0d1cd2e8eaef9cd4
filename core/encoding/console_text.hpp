#pragma once
// Text from outside (a relay, the web service, a local server) as a console
// may show it: as text, on one line. A terminal acts on control characters —
// a line feed starts a line that looks like ours, an escape sequence clears
// the screen — so they never reach it.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumenrift::encoding {

// `text` with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD and every control character (C0, DEL and C1) dropped, cut after
// `max_characters` characters (whole characters, not bytes).
std::string console_text(std::string_view text, std::size_t max_characters);

}  // namespace lumenrift::encoding

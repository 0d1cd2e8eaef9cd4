// One line from the launcher through parse_input_line. Byte 0 says whether a
// sign-in is waiting and which address it showed; the rest is the line, as
// the input reader hands it on: valid UTF-8 without its line feed.

#include "encoding/utf8.hpp"
#include "share/input_line.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

// Sign-in addresses as the agent builds them, and two whose port is odd.
constexpr std::string_view waiting[] = {
    "https://lumenrift.net/api/auth/discord/start?app=1&challenge=KJ8pQ2x_Zr-0aVb3cD4eF5gH6iJ7kL8mN9oP0qR1sT2&port=50123",
    "http://127.0.0.1:8080/api/auth/discord/start?app=1&challenge=abc&port=1",
    "https://lumenrift.net/api/auth/discord/start?app=1&port=65535&port=2",
    "https://lumenrift.net/api/auth/discord/start?app=1&challenge=abc&port=",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view line(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Anything else never reaches the parser.
    if (line.find('\n') != std::string_view::npos || !lumenrift::encoding::is_valid_utf8(line)) return -1;
    const auto choice = data[0] % (std::size(waiting) + 1);
    const auto pending = choice == 0 ? std::nullopt : std::optional<std::string_view>(waiting[choice - 1]);
    (void)lumenrift::share::parse_input_line(line, pending);
    return 0;
}

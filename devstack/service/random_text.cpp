#include "service/random_text.hpp"

#include "encoding/base64.hpp"
#include "platform/platform.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace lumenrift::devstack {

std::string random_token(std::size_t bytes) {
    std::vector<std::uint8_t> data(bytes);
    platform::random_bytes(data);
    return encoding::base64url_encode(data);
}

std::string random_link_code() {
    static constexpr std::string_view alphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
    // The largest multiple of the alphabet size below 256: bytes above it are
    // drawn again so that every character is equally likely.
    constexpr unsigned limit = 256 - 256 % alphabet.size();
    std::string code;
    while (code.size() < 9) {
        if (code.size() == 4) code += '-';
        std::uint8_t byte = 0;
        platform::random_bytes({&byte, 1});
        if (byte < limit) code += alphabet[byte % alphabet.size()];
    }
    return code;
}

}  // namespace lumenrift::devstack

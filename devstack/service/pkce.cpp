/*
 * Derives the S256 challenge from a verifier and checks the form of both texts, so that a stored
 * challenge can later be compared with one computed afresh.
 */
#include "service/pkce.hpp"

#include "encoding/base64.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace lumenrift::devstack {

std::string s256_challenge(std::string_view verifier) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    // 32 digest bytes are 256 bits, and at 6 bits a character that makes the 43 characters
    // is_challenge_text asks for.
    return encoding::base64url_encode(digest);
}

bool is_challenge_text(std::string_view text) {
    return text.size() == 43 && std::all_of(text.begin(), text.end(), encoding::is_base64url_char);
}

bool is_verifier_text(std::string_view text) {
    const auto unreserved = [](char c) { return encoding::is_base64url_char(c) || c == '.' || c == '~'; };
    return text.size() >= 43 && text.size() <= 128 && std::all_of(text.begin(), text.end(), unreserved);
}

}  // namespace lumenrift::devstack

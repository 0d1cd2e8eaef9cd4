#pragma once
// The S256 proof key of RFC 7636: the sign-in start carries a challenge, the
// exchange the verifier it was made from.

#include <string>
#include <string_view>

namespace lumenrift::devstack {

// URL-safe base64 without padding of SHA-256 over the verifier's bytes.
std::string s256_challenge(std::string_view verifier);

// 43 characters of the URL-safe base64 alphabet: the length of an encoded SHA-256.
bool is_challenge_text(std::string_view text);

// 43 to 128 characters from A-Z a-z 0-9 - . _ ~ (RFC 7636 section 4.1).
bool is_verifier_text(std::string_view text);

}  // namespace lumenrift::devstack

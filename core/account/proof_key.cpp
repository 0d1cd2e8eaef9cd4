/*
 * Turns 32 random bytes into a verifier and hashes that verifier's encoded text, not the raw
 * bytes, so the challenge can be recomputed from the verifier alone.
 */
#include "account/proof_key.hpp"

#include "encoding/base64.hpp"
#include "encoding/sha256.hpp"
#include "platform/platform.hpp"

#include <array>
#include <cstdint>

namespace lumenrift::account {

ProofKey make_proof_key() {
    std::array<std::uint8_t, 32> secret{};
    platform::random_bytes(secret);
    ProofKey key;
    key.verifier = encoding::base64url_encode(secret);
    key.challenge = proof_key_challenge(key.verifier);
    return key;
}

std::string proof_key_challenge(std::string_view verifier) {
    return encoding::base64url_encode(encoding::sha256(verifier));
}

}  // namespace lumenrift::account

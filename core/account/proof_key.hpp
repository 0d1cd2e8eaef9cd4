#pragma once
// The proof key that protects a sign-in code (RFC 7636, method S256): the
// verifier stays in this process until the exchange, the challenge goes to
// the sign-in page.

#include <string>
#include <string_view>

namespace lumenrift::account {

struct ProofKey {
    std::string verifier;   // 43 characters of unpadded URL-safe base64
    std::string challenge;  // the same encoding of SHA-256(verifier)
};

// A fresh verifier from the system's random source, with its challenge.
ProofKey make_proof_key();

std::string proof_key_challenge(std::string_view verifier);

}  // namespace lumenrift::account

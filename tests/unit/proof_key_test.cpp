/*
 * Checks the key pair of a PKCE sign-in: a random verifier and the challenge derived from it. A
 * published example fixes the derivation, and fresh pairs are then checked for form, for a
 * matching challenge and for being different.
 */
#include "account/proof_key.hpp"

#include "encoding/base64.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumenrift::account {
namespace {

TEST(ProofKey, ChallengeIsTheS256OfTheVerifierText) {
    // RFC 7636 appendix B.
    EXPECT_EQ(proof_key_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(ProofKey, FreshKeysAreUnpaddedUrlSafeAndDiffer) {
    const auto first = make_proof_key();
    const auto second = make_proof_key();
    for (const auto& key : {first, second}) {
        // 32 random bytes are 256 bits; at 6 bits a character that takes 43 characters without
        // padding.
        EXPECT_EQ(key.verifier.size(), 43u);
        EXPECT_TRUE(std::all_of(key.verifier.begin(), key.verifier.end(), encoding::is_base64url_char)) << key.verifier;
        ASSERT_TRUE(encoding::base64url_decode(key.verifier));
        EXPECT_EQ(encoding::base64url_decode(key.verifier)->size(), 32u);
        EXPECT_EQ(key.challenge, proof_key_challenge(key.verifier));
        EXPECT_EQ(key.challenge.size(), 43u);
    }
    EXPECT_NE(first.verifier, second.verifier);
}

}  // namespace
}  // namespace lumenrift::account

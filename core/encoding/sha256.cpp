/*
 * Hashes a byte span with one call to OpenSSL's SHA256; the text overload views its characters as
 * bytes and forwards them.
 */
#include "encoding/sha256.hpp"

#include <openssl/sha.h>

namespace lumenrift::encoding {

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256Digest digest{};
    SHA256(bytes.data(), bytes.size(), digest.data());
    return digest;
}

Sha256Digest sha256(std::string_view text) {
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace lumenrift::encoding

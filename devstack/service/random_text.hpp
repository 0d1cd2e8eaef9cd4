#pragma once
// Random values handed out by the service, all drawn from the platform's
// generator.

#include <cstddef>
#include <string>

namespace lumenrift::devstack {

// URL-safe base64 without padding of `bytes` random bytes (32 bytes: 43 characters).
std::string random_token(std::size_t bytes);

// A code a person can read aloud and compare: two groups of four from an
// alphabet without look-alikes (no 0/O, 1/I/L), e.g. "K7QM-2XRD".
std::string random_link_code();

}  // namespace lumenrift::devstack

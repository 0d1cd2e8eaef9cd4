#pragma once
// The frame header parsers and the masking helpers, held to properties on
// every frame of a stream in turn: each header read agrees with the
// protocol's rules, comes back byte for byte when written again, reads the
// same in the other role's form, and masking its payload (whole, in two
// pieces, or copied) agrees with the bytewise rule.

#include <cstdint>
#include <span>

namespace lumenrift::fuzz {

// `masked`: the stream is a client's, read with parse_client_header.
void check_header_parser(std::span<const std::uint8_t> stream, bool masked);

}  // namespace lumenrift::fuzz

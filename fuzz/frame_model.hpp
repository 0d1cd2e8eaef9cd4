#pragma once
// WebSocket frames read again from the protocol's rules alone (RFC 6455,
// section 5), without the product's parser, so that the targets can hold the
// product's readers to what the bytes say.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::fuzz {

enum class ModelState { complete, incomplete, bad };

struct ModelHeader {
    ModelState state = ModelState::incomplete;
    // Incomplete, yet what is there already breaks a rule: a reader may
    // refuse it now or wait for the rest.
    bool bad_so_far = false;
    bool fin = false;
    std::uint8_t opcode = 0;
    std::uint64_t length = 0;
    std::size_t size = 0;
    std::array<std::uint8_t, 4> mask{};
};

// The header at the start of `bytes`; `masked` for a client's frames. No
// extension is agreed, and a length must be in its shortest form.
ModelHeader model_header(std::span<const std::uint8_t> bytes, bool masked);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool model_utf8(std::string_view text);

std::string unmasked(std::string_view payload, std::array<std::uint8_t, 4> mask);

struct ModelFrame {
    std::uint8_t opcode = 0;
    std::string payload;  // unmasked
};

// What one side wrote, as whole final frames; nothing when the bytes are
// anything else (a frame cut short, in pieces or against the rules).
std::optional<std::vector<ModelFrame>> model_frames(std::string_view bytes, bool masked);

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace lumenrift::fuzz

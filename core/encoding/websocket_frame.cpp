/*
 * Parses and writes WebSocket frame headers and applies the payload mask, for both ends of a
 * connection. One parser and one writer serve both directions; the public functions choose whether
 * a mask is expected, the wording of errors and the mask bit. Parsing keeps no state between
 * calls, so after an incomplete result the caller starts again from the frame's first byte with
 * more data. Payload bytes are masked separately, and mask_from lets that go on from the middle of
 * a payload.
 */
#include "encoding/websocket_frame.hpp"

#include <cstring>

namespace lumenrift::encoding::websocket {

namespace {

// Opcodes 0x3 to 0x7 and 0xB to 0xF match no case and give false.
bool known(std::uint8_t opcode) {
    switch (static_cast<Opcode>(opcode)) {
        case Opcode::continuation:
        case Opcode::text:
        case Opcode::binary:
        case Opcode::close:
        case Opcode::ping:
        case Opcode::pong:
            return true;
    }
    return false;
}

HeaderParse bad(const char* error) { return {HeaderStatus::bad, {}, error}; }

// The key twice over, as a word in the machine's own byte order.
std::uint64_t mask_word(std::array<std::uint8_t, 4> mask) {
    std::uint8_t twice[8];
    for (int i = 0; i < 8; ++i) twice[i] = mask[i % 4];
    // Copied, not computed with shifts: a chunk loaded the same way then meets the right key byte
    // under XOR in either byte order.
    std::uint64_t word;
    std::memcpy(&word, twice, 8);
    return word;
}

}  // namespace

namespace {

// One message for each way a header can be refused. The two tables below are filled by position,
// so their order must follow these fields.
struct Wording {
    const char* reserved;
    const char* unknown;
    const char* mask;
    const char* padded_length;
    const char* huge;
    const char* control_pieces;
    const char* control_long;
};

constexpr Wording from_server{
    "The relay sent a frame with reserved bits set.",
    "The relay sent a frame of an unknown kind.",
    "The relay sent a masked frame.",
    "The relay sent a frame length in more bytes than it needs.",
    "The relay sent a frame longer than any message.",
    "The relay sent a control frame in pieces.",
    "The relay sent a control frame that is too long.",
};

constexpr Wording from_client{
    "The client sent a frame with reserved bits set.",
    "The client sent a frame of an unknown kind.",
    "The client sent a frame without a mask.",
    "The client sent a frame length in more bytes than it needs.",
    "The client sent a frame longer than any message.",
    "The client sent a control frame in pieces.",
    "The client sent a control frame that is too long.",
};

HeaderParse parse_header(std::span<const std::uint8_t> bytes, bool masked, const Wording& say) {
    // A default HeaderParse means incomplete. Faults visible in the first two bytes are reported
    // below without waiting for the rest of the header.
    if (bytes.size() < 2) return {};
    const auto first = bytes[0];
    const auto second = bytes[1];
    if ((first & 0x70) != 0) return bad(say.reserved);
    if (!known(first & 0x0F)) return bad(say.unknown);
    // One comparison refuses both a missing mask and an unexpected one.
    if (((second & 0x80) != 0) != masked) return bad(say.mask);

    FrameHeader header;
    header.fin = (first & 0x80) != 0;
    header.opcode = static_cast<Opcode>(first & 0x0F);
    const auto short_length = second & 0x7F;
    std::size_t at = 2;
    if (short_length < 126) {
        header.length = short_length;
    } else {
        // 126 announces a 2-byte length and 127 an 8-byte one, most significant byte first: 01 00
        // reads as 256.
        const std::size_t extra = short_length == 126 ? 2 : 8;
        if (bytes.size() < at + extra) return {};
        for (std::size_t i = 0; i < extra; ++i) header.length = (header.length << 8) | bytes[at + i];
        at += extra;
        // Lengths up to 125 belong in the second byte and those up to 65535 in two bytes; a longer
        // form is refused.
        if ((extra == 2 && header.length < 126) || (extra == 8 && header.length <= 0xFFFF)) return bad(say.padded_length);
        // The protocol requires the top bit of an 8-byte length to be zero.
        if (header.length >> 63) return bad(say.huge);
    }
    if (masked) {
        if (bytes.size() < at + 4) return {};
        std::memcpy(header.mask.data(), bytes.data() + at, 4);
        at += 4;
    }
    header.size = at;
    if (is_control(header.opcode)) {
        if (!header.fin) return bad(say.control_pieces);
        if (header.length > control_payload_max) return bad(say.control_long);
    }
    return {HeaderStatus::complete, header, nullptr};
}

std::size_t write_header(std::array<std::uint8_t, header_max>& out, Opcode opcode, std::uint64_t length,
                         std::uint8_t mask_bit) {
    out[0] = static_cast<std::uint8_t>(0x80 | static_cast<std::uint8_t>(opcode));
    if (length < 126) {
        out[1] = static_cast<std::uint8_t>(mask_bit | length);
        return 2;
    }
    if (length <= 0xFFFF) {
        // A length of 300 (0x012C) becomes 126, 0x01, 0x2C.
        out[1] = mask_bit | 126;
        out[2] = static_cast<std::uint8_t>(length >> 8);
        out[3] = static_cast<std::uint8_t>(length);
        return 4;
    }
    out[1] = mask_bit | 127;
    // The shift runs from 56 down to 0, so the most significant byte goes first.
    for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<std::uint8_t>(length >> (8 * (7 - i)));
    return 10;
}

}  // namespace

HeaderParse parse_server_header(std::span<const std::uint8_t> bytes) { return parse_header(bytes, false, from_server); }

HeaderParse parse_client_header(std::span<const std::uint8_t> bytes) { return parse_header(bytes, true, from_client); }

std::size_t write_client_header(std::array<std::uint8_t, header_max>& out, Opcode opcode, std::uint64_t length,
                                std::array<std::uint8_t, 4> mask) {
    // write_header takes at most 10 bytes, so the 4 mask bytes still fit in header_max.
    const auto at = write_header(out, opcode, length, 0x80);
    std::memcpy(out.data() + at, mask.data(), 4);
    return at + 4;
}

std::size_t write_server_header(std::array<std::uint8_t, header_max>& out, Opcode opcode, std::uint64_t length) {
    return write_header(out, opcode, length, 0);
}

std::array<std::uint8_t, 4> mask_from(std::array<std::uint8_t, 4> mask, std::uint64_t offset) {
    std::array<std::uint8_t, 4> rotated{};
    // For offset 5 the result starts with mask[1], because 5 % 4 is 1.
    for (std::size_t i = 0; i < 4; ++i) rotated[i] = mask[(i + offset) % 4];
    return rotated;
}

void apply_mask(std::span<std::uint8_t> bytes, std::array<std::uint8_t, 4> mask) {
    // Source and target may be the same buffer: each chunk is loaded whole before it is written
    // back to its own place.
    copy_masked(bytes, bytes.data(), mask);
}

void copy_masked(std::span<const std::uint8_t> from, std::uint8_t* to, std::array<std::uint8_t, 4> mask) {
    // Eight bytes at a time (the compiler widens this further); the key
    // repeats every four bytes, so a word of it lines up with every word.
    const auto word = mask_word(mask);
    std::size_t i = 0;
    for (; i + 8 <= from.size(); i += 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, from.data() + i, 8);
        chunk ^= word;
        std::memcpy(to + i, &chunk, 8);
    }
    // Here `i` is a multiple of eight, so the last bytes start again at mask[0].
    for (; i < from.size(); ++i) to[i] = from[i] ^ mask[i % 4];
}

std::string close_payload(std::uint16_t code) {
    // Most significant byte first: 1000 (0x03E8) gives the bytes 03 E8.
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

}  // namespace lumenrift::encoding::websocket

/*
 * Parses frame headers, and unmasks, splits and checks the bytes that follow them. model_header
 * gathers every broken rule in one flag, which becomes a verdict only when the whole header is
 * there; before that it is reported beside the incomplete state. model_frames walks a buffer on
 * top of it, one header and payload at a time. Nothing is kept between calls.
 */
#include "frame_model.hpp"

namespace lumenrift::fuzz {

namespace {

bool known_opcode(std::uint8_t opcode) { return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA); }

}  // namespace

ModelHeader model_header(std::span<const std::uint8_t> bytes, bool masked) {
    ModelHeader header;
    if (bytes.empty()) return header;
    header.fin = (bytes[0] & 0x80) != 0;
    header.opcode = bytes[0] & 0x0F;
    const bool control = header.opcode >= 0x8;
    bool wrong = (bytes[0] & 0x70) != 0 || !known_opcode(header.opcode) || (control && !header.fin);
    if (bytes.size() < 2) {
        header.bad_so_far = wrong;
        return header;
    }
    wrong = wrong || ((bytes[1] & 0x80) != 0) != masked;
    const std::uint8_t short_length = bytes[1] & 0x7F;
    wrong = wrong || (control && short_length > 125);
    // 126 and 127 are markers: the real length follows in 2 or 8 bytes, highest byte first, so 126
    // then 01 00 means 256.
    const std::size_t extra = short_length == 126 ? 2 : short_length == 127 ? 8 : 0;
    if (bytes.size() < 2 + extra) {
        header.bad_so_far = wrong;
        return header;
    }
    header.length = extra == 0 ? short_length : 0;
    for (std::size_t i = 0; i < extra; ++i) header.length = header.length << 8 | bytes[2 + i];
    // A length that fits a shorter form is refused: 126 then 00 7D gives 125, below 126. The top
    // bit of an 8-byte length must be clear too.
    const std::uint64_t shortest = extra == 2 ? 126 : extra == 8 ? 65536 : 0;
    wrong = wrong || header.length < shortest || (header.length >> 63) != 0;
    header.size = 2 + extra + (masked ? 4 : 0);
    if (bytes.size() < header.size) {
        header.bad_so_far = wrong;
        return header;
    }
    if (masked) {
        for (std::size_t i = 0; i < 4; ++i) header.mask[i] = bytes[2 + extra + i];
    }
    header.state = wrong ? ModelState::bad : ModelState::complete;
    return header;
}

bool model_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 1;
        std::uint32_t point = lead;
        std::uint32_t least = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            length = 2, point = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, point = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, point = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // A character cut off by the end of the text is malformed, and the check keeps the loop
        // below inside the text.
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = point << 6 | (next & 0x3F);
        }
        // `least` catches overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
        // reach.
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string unmasked(std::string_view payload, std::array<std::uint8_t, 4> mask) {
    std::string out(payload);
    // The mask starts again at its first byte for each payload, so every frame must be unmasked on
    // its own, before fragments are joined.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ mask[i % 4]);
    return out;
}

std::optional<std::vector<ModelFrame>> model_frames(std::string_view bytes, bool masked) {
    std::vector<ModelFrame> frames;
    while (!bytes.empty()) {
        const auto header = model_header(bytes_of(bytes), masked);
        if (header.state != ModelState::complete || !header.fin) return std::nullopt;
        // A complete header lies within the bytes, so the subtraction cannot wrap, and a huge
        // length is refused without adding it to anything.
        if (bytes.size() - header.size < header.length) return std::nullopt;
        const auto payload = bytes.substr(header.size, header.length);
        frames.push_back({header.opcode, masked ? unmasked(payload, header.mask) : std::string(payload)});
        bytes.remove_prefix(header.size + payload.size());
    }
    return frames;
}

}  // namespace lumenrift::fuzz

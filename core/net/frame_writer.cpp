/*
 * Builds each frame's header and, for a client, masks its payload with a key drawn for that
 * header. `seal` masks in place and `stage` masks into a copy; `unseal` needs the head that `seal`
 * returned, as it holds the key.
 */
#include "net/frame_writer.hpp"

#include "platform/platform.hpp"

#include <cstring>

namespace lumenrift::net {

namespace ws = encoding::websocket;

std::array<std::uint8_t, 4> FrameWriter::next_mask() {
    // One refill of 256 random bytes serves 64 keys; `mask_at_` starts at the end, so the first
    // call fills the pool.
    if (mask_at_ == masks_.size()) {
        platform::random_bytes(masks_);
        mask_at_ = 0;
    }
    std::array<std::uint8_t, 4> mask{};
    std::memcpy(mask.data(), masks_.data() + mask_at_, 4);
    mask_at_ += 4;
    return mask;
}

FrameHead FrameWriter::head(ws::Opcode opcode, std::uint64_t length) {
    FrameHead head;
    if (role_ == Role::client) {
        head.mask = next_mask();
        head.size = ws::write_client_header(head.bytes, opcode, length, head.mask);
    } else {
        head.size = ws::write_server_header(head.bytes, opcode, length);
    }
    return head;
}

FrameHead FrameWriter::seal(ws::Opcode opcode, std::span<std::uint8_t> payload) {
    auto made = head(opcode, payload.size());
    if (role_ == Role::client) ws::apply_mask(payload, made.mask);
    return made;
}

void FrameWriter::unseal(const FrameHead& head, std::span<std::uint8_t> payload) const {
    // Masking is an XOR, so the same key applied again restores the payload.
    if (role_ == Role::client) ws::apply_mask(payload, head.mask);
}

std::size_t FrameWriter::stage(ws::Opcode opcode, std::span<const std::uint8_t> payload, std::uint8_t* out) {
    const auto made = head(opcode, payload.size());
    std::memcpy(out, made.bytes.data(), made.size);
    if (role_ == Role::client) {
        ws::copy_masked(payload, out + made.size, made.mask);
    } else if (!payload.empty()) {
        std::memcpy(out + made.size, payload.data(), payload.size());
    }
    return made.size + payload.size();
}

}  // namespace lumenrift::net

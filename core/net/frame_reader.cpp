/*
 * Interprets the bytes at hand as the next WebSocket frame and tracks the message that data frames
 * add up to. For a data step the caller takes the header, reads `length` payload bytes, unmasks
 * them and calls frame_done(). The mask, the final flag and the running size carry over between
 * these calls, so one data frame has to be finished before next() is asked again.
 */
#include "net/frame_reader.hpp"

#include "encoding/utf8.hpp"

#include <algorithm>
#include <string_view>

namespace lumenrift::net {

namespace ws = encoding::websocket;

FrameReader::FrameReader(Role role, std::size_t message_max) : role_(role), message_max_(message_max) {}

FrameStep FrameReader::next(std::span<const std::uint8_t> bytes) {
    // A client reads what a server wrote, and a server what a client wrote.
    const auto parsed = role_ == Role::client ? ws::parse_server_header(bytes) : ws::parse_client_header(bytes);
    FrameStep step;
    if (parsed.status == ws::HeaderStatus::bad) {
        step.kind = FrameStep::Kind::fault;
        step.error = parsed.error;
        return step;
    }
    // No member has changed yet, so the caller can ask again with the same bytes and more behind
    // them.
    if (parsed.status == ws::HeaderStatus::incomplete) return step;
    const auto& header = parsed.header;
    step.opcode = header.opcode;
    if (ws::is_control(header.opcode)) {
        // Taken whole: a control frame is short, and may come inside a message.
        if (bytes.size() - header.size < header.length) return step;
        const auto length = static_cast<std::size_t>(header.length);
        auto payload = bytes.subspan(header.size, length);
        if (role_ == Role::server) {
            // The input is read-only, so the unmasked bytes go to control_, and the step's payload
            // points there until another control frame overwrites it.
            ws::copy_masked(payload, control_.data(), header.mask);
            payload = std::span<const std::uint8_t>(control_.data(), length);
        }
        step.kind = FrameStep::Kind::control;
        step.payload = payload;
        step.consumed = header.size + length;
        return step;
    }
    const bool continuation = header.opcode == ws::Opcode::continuation;
    if (continuation != started_) {
        step.kind = FrameStep::Kind::fault;
        step.fault = started_ ? FrameFault::nested_message : FrameFault::stray_continuation;
        return step;
    }
    // Compared with the room left, so that a huge length cannot overflow a sum. With a maximum of
    // 100 and 60 counted, 40 passes and 41 is refused.
    if (header.length > message_max_ - size_) {
        step.kind = FrameStep::Kind::fault;
        step.fault = FrameFault::too_big;
        return step;
    }
    // Only the first frame names the type; continuations inherit it.
    if (!started_) text_ = header.opcode == ws::Opcode::text;
    started_ = true;
    fin_ = header.fin;
    mask_ = header.mask;
    size_ += static_cast<std::size_t>(header.length);
    step.kind = FrameStep::Kind::data;
    step.length = header.length;
    step.fin = header.fin;
    step.consumed = header.size;
    return step;
}

void FrameReader::unmask(std::span<std::uint8_t> bytes, std::uint64_t offset) const {
    if (role_ == Role::server) ws::apply_mask(bytes, ws::mask_from(mask_, offset));
}

MessageEnd FrameReader::frame_done(std::span<const std::uint8_t> message) {
    if (!fin_) return MessageEnd::partial;
    started_ = false;
    size_ = 0;
    if (!text_) return MessageEnd::binary;
    const std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
    // Checked over the whole message, since a character may be split between two frames.
    return encoding::is_valid_utf8(text) ? MessageEnd::text : MessageEnd::fault;
}

}  // namespace lumenrift::net

#include "tunnel/relay_binary_handler.hpp"

#include "tunnel/binary_frame.hpp"
#include "tunnel/datagrams.hpp"
#include "tunnel/players.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace lumenrift::tunnel {

namespace {

void warn(SessionState& session, std::string_view reason) {
    const auto now = std::chrono::steady_clock::now();
    if (session.last_binary_log) {
        const auto since = now - *session.last_binary_log;
        // A clock that went back counts as inside the quiet time.
        if (since < std::chrono::steady_clock::duration::zero() || since < session.timings.binary_log_quiet) return;
    }
    session.last_binary_log = now;
    session.handle->emit(event::Log{binary_warning_line(reason)});
}

}  // namespace

void handle_binary_frame(SessionState& session, MessageBuffer& message) {
    handle_binary_frame(session, message.view(), message);
}

void handle_binary_frame(SessionState& session, std::string_view message, MessageBuffer& buffer) {
    if (!session.handle->binary_frames) return warn(session, binary_not_agreed);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    const auto parsed = parse_binary_frame(bytes);
    if (const auto* rejected = std::get_if<BinaryRejected>(&parsed)) return warn(session, rejected->reason);
    const auto& frame = std::get<BinaryFrame>(parsed);
    if (frame.payload.empty()) return;
    const std::span<const char> payload(reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size());
    if (frame.kind != binary_kind_player_data)
        return deliver_datagram(session, frame.conn(), payload, frame.kind == binary_kind_voice_datagram);
    if (!has_player(session, frame.conn())) return warn(session, binary_unknown_connection);
    // A payload that fills little of the buffer it is (or would have been)
    // read into is copied, and the reader keeps the buffer: the local
    // queue's limit counts bytes, and a queue of small frames must not hold
    // a large buffer for each.
    if (payload.size() * 4 < std::max(buffer.capacity(), message.size()))
        return copy_to_player(session, frame.conn(), payload);
    if (message.data() != buffer.data()) {
        buffer.reserve(message.size());
        std::memcpy(buffer.data(), message.data(), message.size());
        buffer.set_size(message.size());
    }
    // The id lives in the parsed frame, not in the message handed over here.
    deliver_to_player(session, frame.conn(), LocalChunk{std::exchange(buffer, MessageBuffer()), binary_header_size});
}

}  // namespace lumenrift::tunnel

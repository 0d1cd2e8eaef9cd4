#include "tunnel/relay_binary_handler.hpp"

#include "tunnel/binary_frame.hpp"

#include <chrono>
#include <string_view>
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

void handle_binary_frame(SessionState& session, std::span<const std::uint8_t> message) {
    if (!session.handle->binary_frames) return warn(session, binary_not_agreed);
    const auto parsed = parse_binary_frame(message);
    if (const auto* rejected = std::get_if<BinaryRejected>(&parsed)) return warn(session, rejected->reason);
    const auto& frame = std::get<BinaryFrame>(parsed);
    if (frame.payload.empty()) return;
    // No player connection is open in a session yet, so player data has no
    // taker; datagrams are passed on once datagram peers exist.
    if (frame.kind == binary_kind_player_data) warn(session, binary_unknown_connection);
}

}  // namespace lumenrift::tunnel

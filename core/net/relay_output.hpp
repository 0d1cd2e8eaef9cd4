#pragma once
// The relay connection's writes. Every player's bytes back to the relay
// share this one connection, so the order in which players take turns must
// be the order on the wire: writes go out at once as far as the system
// takes them, and while the connection is the narrow part, frames go one at
// a time and the system keeps only a few milliseconds of them unsent.

#include "encoding/websocket_frame.hpp"
#include "net/byte_channel.hpp"
#include "net/frame_writer.hpp"
#include "net/message_buffer.hpp"
#include "net/relay_pace.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace lumenrift::net {

// One frame to write: its opcode and its payload, masked in place.
struct OutgoingPiece {
    encoding::websocket::Opcode opcode = encoding::websocket::Opcode::text;
    std::span<std::uint8_t> payload;
};

class RelayOutput {
public:
    // Frames handed to one write at most.
    static constexpr std::size_t batch_max = 16;

    // `on_wait`: a write starts waiting for the system to have room;
    // `on_progress`: a waiting write handed the system some bytes.
    RelayOutput(ByteChannel& channel, std::function<void()> on_wait, std::function<void()> on_progress);

    // Writes `pieces` (at most batch_max) in order until the system stops
    // taking bytes at once: then the frame under way is finished and the
    // ones not begun are left as they were, so that what goes next can be
    // chosen again. `written` says how many frames went out.
    boost::asio::awaitable<boost::system::error_code> write(std::span<const OutgoingPiece> pieces, std::size_t& written);
    // After a write of `frames` of them (as the pace counts them): `waited`,
    // whether it had to wait for the system.
    void account(std::span<const OutgoingPiece> frames, bool waited);
    // What the system may keep unsent, applied to the connected socket.
    void limit_unsent();

    std::size_t frame_size() const { return pace_.frame_size(); }

private:
    std::size_t room();
    boost::asio::awaitable<boost::system::error_code> wait_for_room();
    boost::asio::awaitable<boost::system::error_code> write_batch(std::span<const OutgoingPiece> pieces,
                                                                  std::size_t& written);
    boost::asio::awaitable<boost::system::error_code> write_paced(const OutgoingPiece& piece, bool& waited);
    boost::asio::awaitable<boost::system::error_code> send_paced(std::span<boost::asio::const_buffer> buffers,
                                                                 bool& waited);
    boost::asio::awaitable<boost::system::error_code> flush_paced(bool& waited);
    void stage(const OutgoingPiece& piece);

    ByteChannel& channel_;
    std::function<void()> on_wait_;
    std::function<void()> on_progress_;
    RelayPace pace_;
    // The last write had to wait for the system: the connection is the
    // narrow part, and on a slow path frames go to it one at a time.
    bool backed_up_ = false;
    FrameWriter writer_{Role::client};
    std::array<FrameHead, batch_max> heads_{};
    // Over TLS, the frames being staged to be encrypted in one piece.
    MessageBuffer staged_;
};

}  // namespace lumenrift::net

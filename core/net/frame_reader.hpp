#pragma once
// Reads WebSocket frames out of bytes at hand, one step at a time, and keeps
// the rules that span frames: a message's pieces in order, its size, a text
// message's UTF-8. It does no I/O: the connection above gives it what it has
// read and brings a data frame's payload in itself.

#include "encoding/websocket_frame.hpp"
#include "net/role.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lumenrift::net {

// How the peer broke the protocol.
enum class FrameFault {
    header,              // a header the frame layer refuses (see `error`)
    nested_message,      // a message started inside another
    stray_continuation,  // a continuation with no message started
    too_big,             // the message grew past the most allowed
    not_utf8,            // a text message that is not UTF-8
};

struct FrameStep {
    enum class Kind {
        more,     // the bytes end inside a header, or inside a control frame
        control,  // a whole control frame: `opcode` and `payload`
        data,     // a data frame's header: `length` payload bytes follow it
        fault,    // `fault`, and for a header fault `error`
    };
    Kind kind = Kind::more;
    encoding::websocket::Opcode opcode = encoding::websocket::Opcode::continuation;
    // A control frame's payload, plain: borrowed from the bytes given, or
    // from the reader (a client's masked frame); valid until the next step.
    std::span<const std::uint8_t> payload;
    std::uint64_t length = 0;  // data: the payload's size
    bool fin = false;          // data: the message's last frame
    std::size_t consumed = 0;  // control: the whole frame; data: its header
    FrameFault fault = FrameFault::header;
    const char* error = nullptr;  // a header fault, as one line
};

// What a data frame's end made of its message.
enum class MessageEnd { partial, text, binary, fault };

class FrameReader {
public:
    // `role`: this side; `message_max`: the largest message taken.
    FrameReader(Role role, std::size_t message_max);

    // The next step for `bytes`, which begin at a frame. A step that
    // consumes bytes must be followed by the caller taking them.
    FrameStep next(std::span<const std::uint8_t> bytes);

    // Makes the payload of the data frame last stepped plain, in place
    // (a client's frames are masked); `offset`: where `bytes` begin in it.
    void unmask(std::span<std::uint8_t> bytes, std::uint64_t offset = 0) const;

    // The data frame last stepped is in: `message` is the whole message so
    // far. A fault is `not_utf8`.
    MessageEnd frame_done(std::span<const std::uint8_t> message);

    // A data frame of a message was read and its last one is still to come.
    bool in_message() const { return started_; }

private:
    Role role_;
    std::size_t message_max_;
    bool started_ = false;  // a data frame of the message under way was read
    bool text_ = false;
    bool fin_ = false;
    std::size_t size_ = 0;  // payload bytes of the message under way
    std::array<std::uint8_t, 4> mask_{};
    std::array<std::uint8_t, encoding::websocket::control_payload_max> control_{};
};

}  // namespace lumenrift::net

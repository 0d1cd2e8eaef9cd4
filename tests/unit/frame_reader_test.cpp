// The WebSocket frame reader and writer of both roles, without a socket:
// frames one side writes are read back by the other, and the rules that
// span frames (pieces in order, size, UTF-8, control frames inside a
// message) hold whichever side reads.

#include "net/frame_reader.hpp"
#include "net/frame_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumenrift::net {
namespace {

namespace ws = encoding::websocket;
using Kind = FrameStep::Kind;

// A reader accepts frames masked the way the other side writes them, so a test that expects
// success builds its writer with this role.
Role peer_of(Role role) { return role == Role::client ? Role::server : Role::client; }

// A view, not a copy: the string must outlive it. A temporary argument lasts just to the end of
// the full expression that calls the reader.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One frame as `writer`'s side writes it; `fin` false leaves the message open.
std::string frame(FrameWriter& writer, ws::Opcode opcode, std::string payload, bool fin = true) {
    // The header's length depends on role and payload, so the buffer allows for the longest one
    // and is cut to the size that stage returns.
    std::string out(ws::header_max + payload.size(), '\0');
    const auto size = writer.stage(opcode, bytes_of(payload), reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    // FIN is the top bit of the first header byte, so a final text frame's 0x81 becomes 0x01. The
    // header is never masked, so the bit can be cleared after the payload has been written.
    if (!fin) out[0] = static_cast<char>(out[0] & 0x7F);
    return out;
}

// What a reader makes of a whole stream, as the connections above it would:
// a line per message, control frame or fault.
std::vector<std::string> read_all(Role role, const std::string& stream, std::size_t message_max) {
    // The reader lives for one stream, so a fault or an open message in one case cannot affect the
    // next. A stream that ends inside a message adds no line for it.
    FrameReader reader(role, message_max);
    std::vector<std::string> seen;
    auto bytes = bytes_of(stream);
    std::vector<std::uint8_t> message;
    while (!bytes.empty()) {
        const auto step = reader.next(bytes);
        if (step.kind == Kind::more) {
            seen.push_back("more");
            break;
        }
        if (step.kind == Kind::fault) {
            seen.push_back("fault " + std::to_string(static_cast<int>(step.fault)));
            break;
        }
        // For a data frame, consumed covers the header alone and the payload still follows in
        // bytes; for a control frame it covers the payload too. Advancing here, before the branch,
        // serves both.
        bytes = bytes.subspan(step.consumed);
        if (step.kind == Kind::control) {
            seen.push_back("control " + std::to_string(static_cast<int>(step.opcode)) + " " +
                           std::string(step.payload.begin(), step.payload.end()) +
                           (reader.in_message() ? " (in a message)" : ""));
            continue;
        }
        // Pieces of one message accumulate in the same buffer, so this frame's part starts at the
        // old end. Unmasking must not touch earlier pieces, which are already plain. The copy
        // relies on the stream holding the whole payload, as the test streams do.
        const auto at = message.size();
        message.insert(message.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(step.length));
        bytes = bytes.subspan(static_cast<std::size_t>(step.length));
        // The payload arrives in two pieces: unmasked from where each begins.
        const auto half = static_cast<std::size_t>(step.length / 2);
        reader.unmask(std::span(message).subspan(at, half), 0);
        // The four-byte mask repeats along the payload, so the second call passes its offset in
        // the frame. For "hello" half is 2, and the third letter needs the third mask byte;
        // starting again from 0 would garble it.
        reader.unmask(std::span(message).subspan(at + half), half);
        // Gets the whole message so far rather than this frame's part, so a character cut between
        // pieces, c3 then a9, is judged when complete.
        const auto end = reader.frame_done(message);
        if (end == MessageEnd::partial) continue;
        if (end == MessageEnd::fault) {
            seen.push_back("not UTF-8");
            break;
        }
        seen.push_back((end == MessageEnd::text ? "text " : "binary ") + std::string(message.begin(), message.end()));
        // Cleared at a message's end and not at a frame's. Control frames leave the loop body
        // earlier, so a ping between pieces does not disturb the collected text.
        message.clear();
    }
    return seen;
}

TEST(FrameReader, MessagesControlFramesAndFaultsInEitherRole) {
    using O = ws::Opcode;
    const auto too_big = "fault " + std::to_string(static_cast<int>(FrameFault::too_big));
    const auto nested = "fault " + std::to_string(static_cast<int>(FrameFault::nested_message));
    const auto stray = "fault " + std::to_string(static_cast<int>(FrameFault::stray_continuation));
    struct Piece {
        O opcode;
        std::string payload;
        bool fin = true;
    };
    struct Case {
        const char* name;
        std::vector<Piece> frames;
        std::vector<std::string> seen;
    };
    // Sizes are chosen around the limit of 16 passed below: 16 bytes pass, 17 in one frame fail,
    // and 10 plus 7 fail although each frame alone would fit. Expected control lines carry the
    // opcode's number, 9 for ping and 8 for close. Strings with a zero byte need an explicit
    // length.
    const Case cases[] = {
        {"one text message", {{O::text, "hello"}}, {"text hello"}},
        {"binary, with bytes that are not UTF-8", {{O::binary, std::string("\xff\x00z", 3)}}, {std::string("binary \xff\x00z", 10)}},
        {"an empty message", {{O::binary, ""}}, {"binary "}},
        {"a message in three pieces",
         {{O::text, "he", false}, {O::continuation, "", false}, {O::continuation, "llo"}},
         {"text hello"}},
        {"a ping inside a message, then one outside",
         {{O::text, "he", false}, {O::ping, "p1"}, {O::continuation, "llo"}, {O::ping, "p2"}},
         {"control 9 p1 (in a message)", "text hello", "control 9 p2"}},
        {"the close ends nothing by itself", {{O::close, "\x03\xe8"}, {O::text, "x"}}, {"control 8 \x03\xe8", "text x"}},
        {"a message as long as allowed", {{O::binary, std::string(16, 'b')}}, {"binary " + std::string(16, 'b')}},
        {"a frame longer than allowed", {{O::binary, std::string(17, 'b')}}, {too_big}},
        {"pieces that grow longer than allowed", {{O::binary, std::string(10, 'b'), false}, {O::continuation, "1234567"}},
         {too_big}},
        {"a message started inside another", {{O::text, "a", false}, {O::text, "b"}}, {nested}},
        {"a continuation of nothing", {{O::continuation, "a"}}, {stray}},
        {"text that is not UTF-8", {{O::text, "ok"}, {O::text, "\xc3("}}, {"text ok", "not UTF-8"}},
        {"text whose UTF-8 is cut between pieces", {{O::text, "\xc3", false}, {O::continuation, "\xa9"}}, {"text \xc3\xa9"}},
    };
    for (const auto role : {Role::client, Role::server}) {
        FrameWriter writer(peer_of(role));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (role == Role::client ? ", read by a client" : ", read by a server"));
            std::string stream;
            for (const auto& piece : c.frames) stream += frame(writer, piece.opcode, piece.payload, piece.fin);
            EXPECT_EQ(read_all(role, stream, 16), c.seen);
        }
    }
}

TEST(FrameReader, AControlFrameIsTakenOnlyWhole) {
    for (const auto role : {Role::client, Role::server}) {
        FrameWriter writer(peer_of(role));
        const auto ping = frame(writer, ws::Opcode::ping, "payload");
        // Tries each proper prefix, the empty one included, on a new reader, so no bytes are
        // remembered between sizes. The seven-byte payload makes a frame of 13 bytes from a client
        // (two of header, four of mask) and 9 from a server.
        for (std::size_t size = 0; size < ping.size(); ++size) {
            FrameReader reader(role, 16);
            EXPECT_EQ(reader.next(bytes_of(ping.substr(0, size))).kind, Kind::more) << size;
        }
        FrameReader reader(role, 16);
        const auto step = reader.next(bytes_of(ping));
        EXPECT_EQ(step.kind, Kind::control);
        EXPECT_EQ(step.consumed, ping.size());
    }
}

TEST(FrameReader, EachRoleRefusesFramesMaskedTheWrongWay) {
    // Each side reads frames as its own side would write them.
    for (const auto role : {Role::client, Role::server}) {
        // With the same role on both ends, a client reader meets a masked frame and a server
        // reader an unmasked one.
        FrameWriter same_side(role);
        FrameReader reader(role, 16);
        const auto step = reader.next(bytes_of(frame(same_side, ws::Opcode::text, "x")));
        ASSERT_EQ(step.kind, Kind::fault);
        EXPECT_EQ(step.fault, FrameFault::header);
        EXPECT_STREQ(step.error, role == Role::client ? "The relay sent a masked frame."
                                                      : "The client sent a frame without a mask.");
    }
}

TEST(FrameWriter, AClientMasksEachFrameWithAFreshKeyAndUnsealsWhatItDoesNotSend) {
    FrameWriter client(Role::client);
    std::string payload = "abcdefgh";
    const std::string plain = payload;
    const auto first = client.seal(ws::Opcode::binary, {reinterpret_cast<std::uint8_t*>(payload.data()), payload.size()});
    EXPECT_NE(payload, plain);
    // Masking is an XOR in place, so applying the key kept in first a second time restores the
    // text. The key from another frame's head would not.
    client.unseal(first, {reinterpret_cast<std::uint8_t*>(payload.data()), payload.size()});
    EXPECT_EQ(payload, plain);
    const auto second = client.head(ws::Opcode::binary, payload.size());
    EXPECT_NE(first.mask, second.mask);

    FrameWriter server(Role::server);
    const auto head = server.seal(ws::Opcode::binary, {reinterpret_cast<std::uint8_t*>(payload.data()), payload.size()});
    // A server sends its payload unmasked, so sealing must leave the buffer as it was. Its header
    // is two bytes because eight bytes of payload fit the short length field and no mask follows.
    EXPECT_EQ(payload, plain);
    EXPECT_EQ(head.size, 2u);
}

}  // namespace
}  // namespace lumenrift::net

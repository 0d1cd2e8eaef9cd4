// The relay's reading of the agent's binary frames: kind, conn and payload.

#include "relay/binary_frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace lumenrift::devstack {
namespace {

TEST(RelayBinaryFrame, ReadsKindConnAndPayload) {
    // Every hexadecimal digit in both halves of a byte, and the highest byte.
    const std::string every_digit("\x01\x23\x45\x67\x89\xab\xcd\xef\xfe\xdc\xba\x98\x76\x54\x32\xff", 16);
    const struct {
        const char* name;
        std::string message;
        bool read;
        FrameKind kind;
        std::string conn;
        std::string payload;
    } frame_cases[] = {
        {"empty", "", false, {}, "", ""},
        {"shorter than a header", std::string(16, '\x01'), false, {}, "", ""},
        {"kind 0", std::string(1, '\0') + every_digit + "x", false, {}, "", ""},
        {"kind 4", "\x04" + every_digit + "x", false, {}, "", ""},
        {"player, header only", "\x01" + std::string(16, '\0'), true, FrameKind::player, std::string(32, '0'), ""},
        {"datagram", "\x02" + every_digit + "hello", true, FrameKind::datagram, "0123456789abcdeffedcba98765432ff", "hello"},
        {"voice", "\x03" + std::string(16, '\xff') + std::string("\0\xff", 2), true, FrameKind::voice,
         std::string(32, 'f'), std::string("\0\xff", 2)},
    };
    for (const auto& c : frame_cases) {
        SCOPED_TRACE(c.name);
        const auto frame = read_binary_frame(c.message);
        ASSERT_EQ(frame.has_value(), c.read);
        if (!frame) continue;
        EXPECT_EQ(frame->kind, c.kind);
        EXPECT_EQ(frame->conn(), c.conn);
        EXPECT_EQ(frame->payload, c.payload);
        // The payload is borrowed from the message, not copied.
        EXPECT_EQ(frame->payload.data(), c.message.data() + frame_header_size);
    }
}

}  // namespace
}  // namespace lumenrift::devstack

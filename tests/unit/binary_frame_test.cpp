/*
 * Checks the binary frames exchanged with the relay: the 32-character connection text turned into
 * a 16-byte id and back, the bytes of a built frame, and how a received message becomes either a
 * rejection with a reason or a frame. One id and its text form are shared by the tests, so the two
 * constants must change together. A parsed payload points into the message it came from, so the
 * tests keep that message alive while they read the result.
 */
#include "tunnel/binary_frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumenrift::tunnel {
namespace {

// The hex digits of sample_conn taken in pairs, first pair first: "01" gives 0x01 and "ef" gives
// 0xef.
const BinaryId sample_id{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                         0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const std::string sample_conn = "0123456789abcdef0123456789abcdef";

TEST(BinaryFrame, IdOnlyForThirtyTwoLowercaseHexCharacters) {
    EXPECT_EQ(binary_id_of(sample_conn), sample_id);
    // Uneven ends catch swapped digits and reversed byte order: "0a" must land in byte 15 as 0x0a,
    // not 0xa0.
    EXPECT_EQ(binary_id_of("ff00000000000000000000000000000a"),
              (BinaryId{0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a}));
    const std::string without_id[] = {
        "0123456789ABCDEF0123456789ABCDEF",   // uppercase
        "0123456789abcdef0123456789abcdeF",   // one uppercase digit at the end
        "0123456789abcdef0123456789abcde",    // 31
        "0123456789abcdef0123456789abcdef0",  // 33
        "g123456789abcdef0123456789abcdef",   // not hexadecimal
        "0123456789abcdef 123456789abcdef",
        "",
    };
    for (const auto& conn : without_id) EXPECT_EQ(binary_id_of(conn), std::nullopt) << conn;
}

TEST(BinaryFrame, ConnTextIsTheReverseOfTheId) {
    EXPECT_EQ(conn_of(sample_id), sample_conn);
    const std::string conns[] = {"00000000000000000000000000000000", "ffffffffffffffffffffffffffffffff",
                                 "9f8e7d6c5b4a39281706f5e4d3c2b1a0"};
    // The optional is dereferenced unchecked, so an entry added here must be 32 lowercase hex
    // characters.
    for (const auto& conn : conns) EXPECT_EQ(conn_of(*binary_id_of(conn)), conn);
}

TEST(BinaryFrame, LayoutIsKindThenIdThenPayload) {
    // The zero in the middle shows that the payload is copied by its length and not ended at a
    // 0x00. The frame is 1 + 16 + 5 = 22 bytes.
    const std::vector<std::uint8_t> payload{0xde, 0xad, 0x00, 0xbe, 0xef};
    // Braces make one byte of value 2; parentheses would make two zero bytes. Writing the number
    // instead of the constant makes a changed kind value fail here.
    std::vector<std::uint8_t> expected{2};
    expected.insert(expected.end(), sample_id.begin(), sample_id.end());
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(build_binary_frame(binary_kind_datagram, sample_id, payload), expected);
    std::vector<std::uint8_t> header_only{1};
    header_only.insert(header_only.end(), sample_id.begin(), sample_id.end());
    EXPECT_EQ(build_binary_frame(binary_kind_player_data, sample_id, {}), header_only);
}

TEST(BinaryFrame, ReceivedFramesAreCheckedAndBorrowed) {
    struct Case {
        std::vector<std::uint8_t> message;
        std::string_view reason;  // empty: accepted
    };
    // Builds the message by hand, so the parser is held against the layout itself and can be given
    // kinds that have no constant. frame(1, 3) is 1 + 16 + 3 = 20 bytes.
    auto frame = [](std::uint8_t kind, std::size_t payload_size) {
        std::vector<std::uint8_t> out{kind};
        out.insert(out.end(), sample_id.begin(), sample_id.end());
        for (std::size_t i = 0; i < payload_size; ++i) out.push_back(static_cast<std::uint8_t>(i + 1));
        return out;
    };
    // The bounds are met from both sides. Sixteen bytes of value 1 start with a good kind and are
    // only one short of the 17-byte header, while frame(1, 0) is exactly the header and passes.
    // Kinds 0 and 4 lie just outside 1 to 3.
    const Case cases[] = {
        {{}, binary_bad_header},
        {std::vector<std::uint8_t>(16, 1), binary_bad_header},
        {frame(0, 4), binary_bad_header},
        {frame(4, 4), binary_bad_header},
        {frame(255, 4), binary_bad_header},
        {frame(1, 0), {}},
        {frame(1, 3), {}},
        {frame(2, 1), {}},
        {frame(3, 1200), {}},
    };
    for (const auto& c : cases) {
        const BinaryInput input = parse_binary_frame(c.message);
        if (!c.reason.empty()) {
            ASSERT_TRUE(std::holds_alternative<BinaryRejected>(input)) << c.message.size();
            EXPECT_EQ(std::get<BinaryRejected>(input).reason, c.reason);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<BinaryFrame>(input)) << c.message.size();
        const auto& parsed = std::get<BinaryFrame>(input);
        EXPECT_EQ(parsed.kind, c.message[0]);
        EXPECT_EQ(parsed.conn(), sample_conn);
        // The payload is a view: its address must be the message's own storage plus the header, so
        // it is good only as long as the message is.
        EXPECT_EQ(parsed.payload.data(), c.message.data() + binary_header_size);
        EXPECT_EQ(parsed.payload.size(), c.message.size() - binary_header_size);
    }
}

TEST(BinaryFrame, BuiltFramesParseBack) {
    const std::vector<std::uint8_t> payload{9, 8, 7};
    const auto built = build_binary_frame(binary_kind_voice_datagram, sample_id, payload);
    const BinaryInput input = parse_binary_frame(built);
    // std::get throws if the frame was rejected, which fails the test without a check of its own.
    const auto& parsed = std::get<BinaryFrame>(input);
    EXPECT_EQ(parsed.kind, binary_kind_voice_datagram);
    EXPECT_EQ(parsed.conn(), sample_conn);
    EXPECT_EQ(std::vector<std::uint8_t>(parsed.payload.begin(), parsed.payload.end()), payload);
}

TEST(BinaryFrame, WarningLineNamesTheReason) {
    struct Case {
        std::string_view reason;
        std::string line;
    };
    // Whole lines are compared, so the wording and the 30s they state must be changed here along
    // with the code that writes them.
    const Case cases[] = {
        {binary_not_agreed,
         "Ignored a binary frame from the relay (the relay sent a binary frame without agreeing to protocol v2); "
         "more are not logged for 30s."},
        {binary_bad_header,
         "Ignored a binary frame from the relay (too short, or an unknown kind); more are not logged for 30s."},
        {binary_unknown_connection,
         "Ignored a binary frame from the relay (it names a connection that does not exist); more are not logged "
         "for 30s."},
    };
    for (const auto& c : cases) EXPECT_EQ(binary_warning_line(c.reason), c.line);
}

}  // namespace
}  // namespace lumenrift::tunnel

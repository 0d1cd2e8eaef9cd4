/*
 * Checks the reading and writing of WebSocket frame headers and the masking of payloads, for both
 * directions of a connection. Tables of headers feed the two parsers, which answer complete,
 * incomplete or bad, and tables of lengths feed the two writers, whose output is compared byte by
 * byte and then parsed again. Server headers carry no mask; client headers carry a mask bit and a
 * four-byte key, so many client cases are built from the server ones. The rest compares masking in
 * place, while copying and in pieces with a plain byte-by-byte result.
 */
#include "encoding/websocket_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumenrift::encoding::websocket {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes bytes as pairs of hex digits for failure messages, high half first: 0x8a gives the digits
// at 8 and at 10, so 8a.
std::string shown(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const auto byte : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// A server header: first byte, then the second byte and any extended length.
Bytes header(std::uint8_t first, Bytes rest) {
    // rest is the function's own copy, so putting a byte in front of it leaves the caller's bytes
    // alone.
    rest.insert(rest.begin(), first);
    return rest;
}

// One valid server header and what must be read from it. length is the size of the payload, while
// size counts the header's own bytes.
struct CompleteCase {
    Bytes bytes;
    bool fin;
    Opcode opcode;
    std::uint64_t length;
    std::size_t size;
};

// A length up to 125 stands in the second byte itself. There, 126 announces two more bytes and 127
// eight more, highest byte first, which makes headers of 2, 4 or 10 bytes: 127 followed by 0 0 0 0
// 0 1 0 0 is 65536. In the first byte, 0x80 marks the last piece of a message and the low four
// bits are the opcode, so 0x82 is a whole binary frame and 0x02 a binary frame with more to
// follow.
const CompleteCase complete_cases[] = {
    {header(0x81, {0}), true, Opcode::text, 0, 2},
    {header(0x82, {125}), true, Opcode::binary, 125, 2},
    {header(0x02, {126, 0x00, 126}), false, Opcode::binary, 126, 4},
    {header(0x80, {126, 0xff, 0xff}), true, Opcode::continuation, 65535, 4},
    {header(0x00, {127, 0, 0, 0, 0, 0, 1, 0x00, 0x00}), false, Opcode::continuation, 65536, 10},
    {header(0x82, {127, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), true, Opcode::binary, 0x7fff'ffff'ffff'ffff,
     10},
    {header(0x88, {2}), true, Opcode::close, 2, 2},
    {header(0x88, {0}), true, Opcode::close, 0, 2},
    {header(0x89, {125}), true, Opcode::ping, 125, 2},
    {header(0x8a, {4}), true, Opcode::pong, 4, 2},
};

TEST(WebSocketFrame, ServerHeadersOfEveryLengthForm) {
    for (const auto& c : complete_cases) {
        // Payload bytes after the header change nothing.
        for (const auto trailing : {0, 3}) {
            // Works on a copy, because the table is shared with other tests that need the bare
            // headers.
            auto bytes = c.bytes;
            bytes.insert(bytes.end(), trailing, 0xee);
            const auto parsed = parse_server_header(bytes);
            // error is null when nothing is wrong, so the message puts an empty text in its place.
            ASSERT_EQ(parsed.status, HeaderStatus::complete) << shown(bytes) << ": " << (parsed.error ? parsed.error : "");
            EXPECT_EQ(parsed.header.fin, c.fin) << shown(bytes);
            EXPECT_EQ(parsed.header.opcode, c.opcode) << shown(bytes);
            EXPECT_EQ(parsed.header.length, c.length) << shown(bytes);
            EXPECT_EQ(parsed.header.size, c.size) << shown(bytes);
            EXPECT_EQ(parsed.error, nullptr) << shown(bytes);
        }
    }
}

TEST(WebSocketFrame, EveryPrefixOfAHeaderIsIncomplete) {
    for (const auto& c : complete_cases) {
        // Starts with no bytes at all and stops one byte short of the whole header, where the
        // status would change to complete.
        for (std::size_t size = 0; size < c.bytes.size(); ++size) {
            const Bytes prefix(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(size));
            // A prefix must not be taken for a shorter header: 02 7e 00 is still waiting for the
            // second length byte and says nothing yet about the length.
            EXPECT_EQ(parse_server_header(prefix).status, HeaderStatus::incomplete) << shown(prefix);
        }
    }
}

// The texts are compared in full, so a change of wording in the parser has to be made here too.
TEST(WebSocketFrame, BadServerHeadersAreRefusedWithAReason) {
    struct Case {
        Bytes bytes;
        std::string error;
    };
    const std::string reserved = "The relay sent a frame with reserved bits set.";
    const std::string unknown = "The relay sent a frame of an unknown kind.";
    const std::string masked = "The relay sent a masked frame.";
    const std::string pieces = "The relay sent a control frame in pieces.";
    const std::string too_long = "The relay sent a control frame that is too long.";
    const std::string wasteful = "The relay sent a frame length in more bytes than it needs.";
    const std::string endless = "The relay sent a frame longer than any message.";
    // Control frames have opcodes from 8 up; they must be whole and hold at most 125 bytes. A
    // length must use the shortest form: 125 in two extra bytes is refused, and so is 65535 in
    // eight, since two would do. With eight bytes, the top bit must be clear: a first length byte
    // of 0x80 is refused here, while 0x7f with seven 0xff bytes is accepted in the table of
    // complete headers.
    const Case cases[] = {
        {header(0xc2, {1}), reserved},  // RSV1
        {header(0xa2, {1}), reserved},  // RSV2
        {header(0x92, {1}), reserved},  // RSV3
        {header(0x83, {0}), unknown},
        {header(0x87, {0}), unknown},
        {header(0x8b, {0}), unknown},
        {header(0x8f, {0}), unknown},
        {header(0x82, {0x85}), masked},
        {header(0x88, {0x82}), masked},
        {header(0x08, {2}), pieces},
        {header(0x09, {0}), pieces},
        {header(0x0a, {0}), pieces},
        {header(0x89, {126, 0, 126}), too_long},
        {header(0x88, {126, 0, 200}), too_long},
        {header(0x82, {126, 0, 0}), wasteful},
        {header(0x82, {126, 0, 125}), wasteful},
        {header(0x82, {127, 0, 0, 0, 0, 0, 0, 0, 125}), wasteful},
        {header(0x82, {127, 0, 0, 0, 0, 0, 0, 0xff, 0xff}), wasteful},
        {header(0x82, {127, 0x80, 0, 0, 0, 0, 0, 0, 0}), endless},
        {header(0x82, {127, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), endless},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_server_header(c.bytes);
        ASSERT_EQ(parsed.status, HeaderStatus::bad) << shown(c.bytes);
        // Must hold before the next line, which compares the pointer's text with a std::string and
        // cannot do so with a null pointer.
        ASSERT_NE(parsed.error, nullptr) << shown(c.bytes);
        EXPECT_EQ(parsed.error, c.error) << shown(c.bytes);
    }
}

// Every length form a writer chooses between, at its edges.
struct LengthForm {
    std::uint64_t length;
    Bytes length_bytes;  // the second byte's low seven bits, then any extended length
};

// The values sit on both sides of the steps between forms: 125 and 126, then 65535 and 65536. The
// last one has eight different bytes, so a swapped or lost byte shows up.
const LengthForm length_forms[] = {
    {0, {0}},
    {125, {125}},
    {126, {126, 0x00, 0x7e}},
    {65535, {126, 0xff, 0xff}},
    {65536, {127, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}},
    {0x0123'4567'89ab'cdef, {127, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},
};

TEST(WebSocketFrame, ClientHeadersAreMaskedAndReadBack) {
    // Four different bytes, so that a key written in the wrong order is noticed.
    const std::array<std::uint8_t, 4> mask{0xa1, 0x00, 0xff, 0x5c};
    for (const auto opcode : {Opcode::text, Opcode::binary, Opcode::pong, Opcode::close}) {
        for (const auto& c : length_forms) {
            // Control frames cannot hold more than control_payload_max bytes, so the longer rows
            // make no valid header for close and pong.
            if (is_control(opcode) && c.length > control_payload_max) continue;
            std::array<std::uint8_t, header_max> out;
            // The marker value fills the whole buffer first; the loop further down finds it
            // unchanged behind the header unless the writer went too far.
            out.fill(0xcc);
            const auto size = write_client_header(out, opcode, c.length, mask);
            // One first byte, the length bytes and four bytes of key: a length of 126 takes 1 + 3
            // + 4 = 8.
            ASSERT_EQ(size, 1 + c.length_bytes.size() + 4) << c.length;
            // The writer takes no argument for pieces and sets the top bit itself, so its headers
            // stand for whole messages.
            EXPECT_EQ(out[0], 0x80 | static_cast<std::uint8_t>(opcode)) << c.length;
            EXPECT_EQ(out[1] & 0x80, 0x80) << "mask bit, " << c.length;
            Bytes length_bytes(out.begin() + 1, out.begin() + 1 + static_cast<std::ptrdiff_t>(c.length_bytes.size()));
            // The mask bit shares a byte with the length. Taking it off turns 0xfe back into 126,
            // the form the table uses.
            length_bytes[0] &= 0x7f;
            EXPECT_EQ(length_bytes, c.length_bytes) << c.length;
            EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(size - 4), out.begin() + static_cast<std::ptrdiff_t>(size)),
                      Bytes(mask.begin(), mask.end()))
                << c.length;
            for (std::size_t i = size; i < out.size(); ++i) EXPECT_EQ(out[i], 0xcc) << "written past the header, " << c.length;

            // Without its mask bit and key, it is a header a server would send.
            Bytes as_server(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size - 4));
            // Together with leaving the key off, this lets the server parser check the client
            // writer; with the bit still set it would refuse the header as masked.
            as_server[1] &= 0x7f;
            const auto parsed = parse_server_header(as_server);
            ASSERT_EQ(parsed.status, HeaderStatus::complete) << c.length;
            EXPECT_TRUE(parsed.header.fin);
            EXPECT_EQ(parsed.header.opcode, opcode);
            EXPECT_EQ(parsed.header.length, c.length);
            EXPECT_EQ(parsed.header.size, size - 4);
        }
    }
}

// The masking loop works a word at a time: every length around the word
// size, at every alignment of the bytes in memory.
TEST(WebSocketFrame, MaskingMatchesTheBytewiseRule) {
    const std::array<std::uint8_t, 4> mask{0x37, 0xfa, 0x21, 0x3d};
    for (std::size_t offset = 0; offset < 8; ++offset) {
        for (std::size_t length = 0; length <= 40; ++length) {
            // The payload lies between offset bytes in front and 8 behind, filled with 0x5a, so
            // masking that spills over on either side changes a byte that the comparison covers.
            Bytes plain(offset + length + 8, 0x5a);
            // Gives neighbouring bytes different values. The cast keeps the low eight bits: the
            // largest sum is 39 * 7 + 7 = 280, which becomes 24.
            for (std::size_t i = 0; i < length; ++i) plain[offset + i] = static_cast<std::uint8_t>(i * 7 + offset);
            Bytes expected = plain;
            // The key is counted from the start of the payload, not from an aligned address, so
            // the first payload byte meets mask[0] at every offset.
            for (std::size_t i = 0; i < length; ++i) expected[offset + i] ^= mask[i % 4];

            Bytes masked = plain;
            apply_mask(std::span(masked.data() + offset, length), mask);
            EXPECT_EQ(masked, expected) << "offset " << offset << ", length " << length;

            // Copied into other bytes, which stay as they were around it.
            Bytes copied(plain.size(), 0xa5);
            // The source is plain, not the bytes masked above, and both sides use the same offset
            // within their buffers.
            copy_masked(std::span<const std::uint8_t>(plain.data() + offset, length), copied.data() + offset, mask);
            // The filler differs from the 0x5a around the source, so a copy of too many bytes
            // cannot go unnoticed.
            Bytes expected_copy(plain.size(), 0xa5);
            std::copy(expected.begin() + static_cast<std::ptrdiff_t>(offset),
                      expected.begin() + static_cast<std::ptrdiff_t>(offset + length),
                      expected_copy.begin() + static_cast<std::ptrdiff_t>(offset));
            EXPECT_EQ(copied, expected_copy) << "copy, offset " << offset << ", length " << length;

            // Masking is an exclusive or, so the same key applied a second time must bring the
            // plain bytes back.
            apply_mask(std::span(masked.data() + offset, length), mask);
            EXPECT_EQ(masked, plain) << "twice, offset " << offset << ", length " << length;
        }
    }
}

// A client's header: a server's with the mask bit set and the key behind it.
Bytes masked_header(const Bytes& server_header, std::array<std::uint8_t, 4> mask) {
    Bytes bytes = server_header;
    // Adds the mask bit and keeps the length beside it: 125 becomes 0xfd. The key can simply be
    // appended, because the server headers passed in end with their length bytes.
    bytes[1] |= 0x80;
    bytes.insert(bytes.end(), mask.begin(), mask.end());
    return bytes;
}

// An all-zero key is still a key: the mask bit, not the key, says masked.
const std::array<std::uint8_t, 4> client_masks[] = {{0x3c, 0x11, 0xa0, 0x07}, {0, 0, 0, 0}, {0xff, 0xff, 0xff, 0xff}};

TEST(WebSocketFrame, ClientHeadersOfEveryLengthFormGiveTheirMask) {
    for (const auto& mask : client_masks) {
        for (const auto& c : complete_cases) {
            for (const auto trailing : {0, 5}) {
                auto bytes = masked_header(c.bytes, mask);
                bytes.insert(bytes.end(), trailing, 0xee);
                const auto parsed = parse_client_header(bytes);
                ASSERT_EQ(parsed.status, HeaderStatus::complete) << shown(bytes) << ": " << (parsed.error ? parsed.error : "");
                EXPECT_EQ(parsed.header.fin, c.fin) << shown(bytes);
                EXPECT_EQ(parsed.header.opcode, c.opcode) << shown(bytes);
                EXPECT_EQ(parsed.header.length, c.length) << shown(bytes);
                // The key counts as part of the header, so the payload starts four bytes later
                // than in the server form: 2, 4 and 10 become 6, 8 and 14.
                EXPECT_EQ(parsed.header.size, c.size + 4) << shown(bytes);
                EXPECT_EQ(parsed.header.mask, mask) << shown(bytes);
                EXPECT_EQ(parsed.error, nullptr) << shown(bytes);
            }
        }
    }
}

// A header cut anywhere, in the extended length or in the key, waits for more.
TEST(WebSocketFrame, EveryPrefixOfAMaskedHeaderIsIncomplete) {
    for (const auto& c : complete_cases) {
        // One key is enough here, since the test is about how many bytes have arrived and not
        // about their values.
        const auto whole = masked_header(c.bytes, client_masks[0]);
        for (std::size_t size = 0; size < whole.size(); ++size) {
            const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_EQ(parse_client_header(prefix).status, HeaderStatus::incomplete) << shown(prefix);
        }
    }
}

TEST(WebSocketFrame, BadClientHeadersAreRefusedWithAReason) {
    struct Case {
        Bytes bytes;
        std::string error;
    };
    const std::string unmasked = "The client sent a frame without a mask.";
    const std::string reserved = "The client sent a frame with reserved bits set.";
    const std::string unknown = "The client sent a frame of an unknown kind.";
    const std::string pieces = "The client sent a control frame in pieces.";
    const std::string too_long = "The client sent a control frame that is too long.";
    const std::string wasteful = "The client sent a frame length in more bytes than it needs.";
    const std::string endless = "The client sent a frame longer than any message.";
    // Each with a whole key (where masked) and a byte behind it, so that no
    // case is merely incomplete.
    const auto keyed = [](std::uint8_t first, Bytes rest) {
        auto bytes = header(first, std::move(rest));
        bytes.insert(bytes.end(), {0x3c, 0x11, 0xa0, 0x07, 0xee});
        return bytes;
    };
    // The masked rows carry the mask bit in the second byte, so 0x81 means a length of 1, 0xfe the
    // two-byte form and 0xff the eight-byte form. Without that bit the row must be refused as
    // unmasked, even when the rest of the header is in order. The limits for control frames and
    // wasteful lengths are those of the server table.
    const Case cases[] = {
        {header(0x82, {1, 0xee}), unmasked},
        {header(0x81, {0}), unmasked},
        {header(0x89, {0}), unmasked},
        {header(0x88, {2, 0x03, 0xe8}), unmasked},
        {header(0x82, {126, 0, 200}), unmasked},
        {keyed(0xc2, {0x81}), reserved},  // RSV1
        {keyed(0xa2, {0x81}), reserved},  // RSV2
        {keyed(0x92, {0x81}), reserved},  // RSV3
        {keyed(0xf1, {0x80}), reserved},
        {keyed(0x83, {0x80}), unknown},
        {keyed(0x87, {0x80}), unknown},
        {keyed(0x8b, {0x80}), unknown},
        {keyed(0x8f, {0x80}), unknown},
        {keyed(0x08, {0x82}), pieces},
        {keyed(0x09, {0x80}), pieces},
        {keyed(0x0a, {0x80}), pieces},
        {keyed(0x89, {0xfe, 0, 126}), too_long},
        {keyed(0x88, {0xfe, 0, 200}), too_long},
        {keyed(0x8a, {0xff, 0, 0, 0, 0, 0, 1, 0, 0}), too_long},
        {keyed(0x82, {0xfe, 0, 0}), wasteful},
        {keyed(0x82, {0xfe, 0, 125}), wasteful},
        {keyed(0x80, {0xff, 0, 0, 0, 0, 0, 0, 0, 125}), wasteful},
        {keyed(0x82, {0xff, 0, 0, 0, 0, 0, 0, 0xff, 0xff}), wasteful},
        {keyed(0x82, {0xff, 0x80, 0, 0, 0, 0, 0, 0, 0}), endless},
        {keyed(0x82, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), endless},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_client_header(c.bytes);
        // Bad must be told apart from incomplete: a caller would wait for more bytes on the
        // latter, and no further byte can mend these headers.
        ASSERT_EQ(parsed.status, HeaderStatus::bad) << shown(c.bytes);
        ASSERT_NE(parsed.error, nullptr) << shown(c.bytes);
        EXPECT_EQ(parsed.error, c.error) << shown(c.bytes);
    }
}

// Here writer and parser check each other, with no bytes compared. A mistake that both share would
// pass, which is why the earlier tests compare the written bytes themselves.
TEST(WebSocketFrame, WrittenClientHeadersParseBackWithTheirMask) {
    for (const auto& mask : client_masks) {
        for (const auto opcode : {Opcode::text, Opcode::binary, Opcode::ping, Opcode::close}) {
            for (const auto& c : length_forms) {
                if (is_control(opcode) && c.length > control_payload_max) continue;
                std::array<std::uint8_t, header_max> out{};
                const auto size = write_client_header(out, opcode, c.length, mask);
                // The span ends where the writer says the header ends, so a size reported too
                // small would come out as incomplete instead of being hidden by the rest of the
                // buffer.
                const auto parsed = parse_client_header(std::span(out.data(), size));
                ASSERT_EQ(parsed.status, HeaderStatus::complete) << c.length;
                EXPECT_TRUE(parsed.header.fin);
                EXPECT_EQ(parsed.header.opcode, opcode);
                EXPECT_EQ(parsed.header.length, c.length);
                EXPECT_EQ(parsed.header.size, size);
                EXPECT_EQ(parsed.header.mask, mask);
            }
        }
    }
}

TEST(WebSocketFrame, ServerHeadersAreUnmaskedAndReadBack) {
    for (const auto opcode : {Opcode::text, Opcode::binary, Opcode::close, Opcode::ping, Opcode::pong}) {
        for (const auto& c : length_forms) {
            if (is_control(opcode) && c.length > control_payload_max) continue;
            std::array<std::uint8_t, header_max> out;
            out.fill(0xcc);
            const auto size = write_server_header(out, opcode, c.length);
            // No key is written, so the header is four bytes shorter than a client's: a length of
            // 65536 takes 1 + 9 = 10 bytes instead of 14.
            ASSERT_EQ(size, 1 + c.length_bytes.size()) << c.length;
            EXPECT_EQ(out[0], 0x80 | static_cast<std::uint8_t>(opcode)) << c.length;
            // No mask bit: the length bytes stand as they are.
            EXPECT_EQ(Bytes(out.begin() + 1, out.begin() + static_cast<std::ptrdiff_t>(size)), c.length_bytes) << c.length;
            for (std::size_t i = size; i < out.size(); ++i) EXPECT_EQ(out[i], 0xcc) << "written past the header, " << c.length;

            const auto parsed = parse_server_header(std::span(out.data(), size));
            ASSERT_EQ(parsed.status, HeaderStatus::complete) << c.length;
            EXPECT_TRUE(parsed.header.fin);
            EXPECT_EQ(parsed.header.opcode, opcode);
            EXPECT_EQ(parsed.header.length, c.length);
            EXPECT_EQ(parsed.header.size, size);
            // The clear mask bit in the second byte settles it: the client parser must refuse the
            // header at once and not wait for a key that will not come.
            EXPECT_EQ(parse_client_header(std::span(out.data(), size)).status, HeaderStatus::bad) << c.length;
        }
    }
}

// Byte i of the turned key is byte (offset + i) mod 4 of the original. An offset of 7 leaves 3
// over, so the key starts at its last byte: 4 1 2 3. The largest 64-bit offset also leaves 3 over,
// and since 2^64 is a multiple of 4, a sum that wraps around still finds the right byte.
TEST(WebSocketFrame, MaskFromAnOffsetIsTheKeyTurnedBy) {
    const std::array<std::uint8_t, 4> mask{0x01, 0x02, 0x03, 0x04};
    const struct {
        std::uint64_t offset;
        std::array<std::uint8_t, 4> expected;
    } cases[] = {
        {0, {1, 2, 3, 4}},
        {1, {2, 3, 4, 1}},
        {2, {3, 4, 1, 2}},
        {3, {4, 1, 2, 3}},
        {4, {1, 2, 3, 4}},
        {7, {4, 1, 2, 3}},
        {0x1'0000'0001, {2, 3, 4, 1}},
        {0xffff'ffff'ffff'ffff, {4, 1, 2, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_from(mask, c.offset), c.expected) << c.offset;
}

// A payload unmasked piece by piece as it arrives, each piece with the key
// from its offset on, comes out as the payload unmasked whole: at every split
// point, in two pieces and in three.
TEST(WebSocketFrame, PayloadUnmaskedInPiecesEqualsUnmaskedWhole) {
    const std::array<std::uint8_t, 4> mask{0x37, 0xfa, 0x21, 0x3d};
    // Takes the bytes by value, so plain stays as it was for the next combination of cuts.
    const auto in_pieces = [&](Bytes bytes, std::vector<std::size_t> cuts) {
        // The end of the payload is the final cut, so one given cut makes two pieces and two make
        // three.
        cuts.push_back(bytes.size());
        std::size_t at = 0;
        for (const auto cut : cuts) {
            // at is both the start of the piece and the number of payload bytes before it. With 5
            // bytes cut at 2, the second piece starts with the key's third byte, just as byte 2
            // does when the whole payload is masked.
            apply_mask(std::span(bytes.data() + at, cut - at), mask_from(mask, at));
            at = cut;
        }
        return bytes;
    };
    for (std::size_t length = 0; length <= 20; ++length) {
        Bytes plain(length);
        for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<std::uint8_t>(i * 29 + 3);
        Bytes whole = plain;
        // The reference result: one call over the payload with the key as given.
        apply_mask(whole, mask);
        for (std::size_t first = 0; first <= length; ++first) {
            EXPECT_EQ(in_pieces(plain, {first}), whole) << "length " << length << ", cut at " << first;
            // second starts at first, and both may reach the end, so pieces without bytes are
            // tried too; they must not move the key for what follows.
            for (std::size_t second = first; second <= length; ++second) {
                EXPECT_EQ(in_pieces(plain, {first, second}), whole)
                    << "length " << length << ", cut at " << first << " and " << second;
            }
        }
    }
}

// Turning the key twice is turning it by the sum.
TEST(WebSocketFrame, MaskFromAddsUp) {
    // With four different bytes, each of the four possible turns gives a different key, so a wrong
    // turn cannot look right.
    const std::array<std::uint8_t, 4> mask{0xa1, 0x00, 0xff, 0x5c};
    // Going up to 8 covers two full rounds of the key and sums that pass a multiple of 4: turning
    // by 3 and again by 3 must equal turning by 6, which is a turn by 2.
    for (std::uint64_t a = 0; a < 9; ++a) {
        for (std::uint64_t b = 0; b < 9; ++b) EXPECT_EQ(mask_from(mask_from(mask, a), b), mask_from(mask, a + b)) << a << "+" << b;
    }
}

TEST(WebSocketFrame, ClosePayloadIsTheCodeInNetworkOrder) {
    // 1000 is 0x03e8, so the high byte 03 comes first. In the same way 1011 is 0x03f3 and 4999 is
    // 0x1387. The explicit count of 2 makes the expected text exactly two bytes long.
    EXPECT_EQ(close_payload(1000), std::string("\x03\xe8", 2));
    EXPECT_EQ(close_payload(1011), std::string("\x03\xf3", 2));
    EXPECT_EQ(close_payload(4999), std::string("\x13\x87", 2));
}

}  // namespace
}  // namespace lumenrift::encoding::websocket

/*
 * Pins the encoding helpers to fixed inputs and outputs: digests, Base64 in both alphabets, hex,
 * UTF-8 validation, text for a terminal and trimming of white space. Most tests loop over a local
 * table and stream the row's text or name into the failure message, which identifies the failing
 * row. The tests share no state, so rows and tests can be added or reordered freely.
 */
#include "encoding/base64.hpp"
#include "encoding/console_text.hpp"
#include "encoding/hex.hpp"
#include "encoding/sha256.hpp"
#include "encoding/unicode_space.hpp"
#include "encoding/utf8.hpp"

#include <gtest/gtest.h>

namespace lumenrift::encoding {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Sha256, KnownVectors) {
    // FIPS 180-2 examples; the RFC 7636 verifier gives its published challenge.
    EXPECT_EQ(hex_lower(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex_lower(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The verifier is hashed as its 43 ASCII characters, not decoded first. The 32-byte digest
    // becomes 43 characters because base64url adds no padding.
    EXPECT_EQ(base64url_encode(sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Base64, KnownVectorsInBothAlphabets) {
    struct Case {
        std::string plain, standard, url;
    };
    // The last two rows reach the characters that differ between the alphabets: fb ff bf splits
    // into the six-bit values 62 63 62 63, giving "+/+/" or "-_-_".
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
        {"\xfb\xff", "+/8=", "-_8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(bytes(c.plain)), c.standard);
        EXPECT_EQ(base64url_encode(bytes(c.plain)), c.url);
        EXPECT_EQ(base64_decode(c.standard), bytes(c.plain)) << c.standard;
        EXPECT_EQ(base64_decode_string(c.standard), std::string(c.plain)) << c.standard;
        EXPECT_EQ(base64url_decode(c.url), bytes(c.plain)) << c.url;
    }
}

TEST(Base64, StrictDecodingRejectsEverythingElse) {
    // "Zh==" has correct padding but is refused for its spare bits: "h" is 100001, and the low
    // four bits, which belong to no byte, must be zero as in "Zg==". The other rows cover wrong or
    // misplaced padding, white space and the other alphabet.
    const char* standard_rejects[] = {"Zg", "Zg=", "Zg===", "Z===", "====", "Zm9v\n", " Zm9v", "Zh==", "-_-_", "Zm=v", "Zm9"};
    for (const char* text : standard_rejects) {
        EXPECT_FALSE(base64_decode(text)) << text;
        EXPECT_FALSE(base64_decode_string(text)) << text;
    }
    const char* url_rejects[] = {"Zg==", "+/+/", "Z", "Zh", "Zm8 "};
    for (const char* text : url_rejects) EXPECT_FALSE(base64url_decode(text)) << text;
}

TEST(Hex, LowercasePairsInOrder) {
    const std::vector<std::uint8_t> data{0x0a, 0x1b, 0x2c, 0x3d, 0xff, 0x00};
    EXPECT_EQ(hex_lower(data), "0a1b2c3dff00");
}

TEST(Utf8, AcceptsWellFormedOnly) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The explicit length 3 keeps the zero byte in the string; a plain literal would end at "a".
    const Case cases[] = {
        {"plain", true},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
        {std::string("a\0b", 3), true},
        {"\xc3", false},
        {"\xc3\x28", false},
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x80\xaf", false},      // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xff", false},
        {"\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(ConsoleText, WhatWouldActOnATerminalIsGoneAndTheLengthIsBounded) {
    struct Case {
        const char* what;
        std::string text;
        // Counted in characters: with a limit of 2, three two-byte letters leave two, which is
        // four bytes.
        std::size_t max;
        std::string shown;
    };
    const std::string e_acute = "\xc3\xa9";
    // Removing the escape byte is enough to disarm a sequence, so its printable rest, such as
    // "[2J", stays. C1 controls are two bytes in UTF-8 (c2 80 to c2 9f) and go as whole
    // characters. The literal is split after \x9b because the hex escape would otherwise swallow
    // the "2".
    const Case cases[] = {
        {"a forged line and a cleared screen", "Bad\n[T1] Tunnel is live on public port 1.\r\x1b[2J", 100,
         "Bad[T1] Tunnel is live on public port 1.[2J"},
        {"NUL, bell, backspace and DEL", std::string("a\0b\a\bc\x7f", 7), 100, "abc"},
        {"C1 controls, CSI and NEL among them", "x\xc2\x9b" "2Jy\xc2\x85z", 100, "x2Jyz"},
        {"bytes that are not UTF-8 become U+FFFD", "ok \xff\xc3(", 100, "ok \xef\xbf\xbd\xef\xbf\xbd("},
        {"a lone escape byte after a broken sequence", "\xe2\x1b[31m", 100, "\xef\xbf\xbd[31m"},
        {"letters beyond C1 stay", "\xc2\xa0\xc2\xbf\xf0\x9f\x8e\xae", 100, "\xc2\xa0\xc2\xbf\xf0\x9f\x8e\xae"},
        {"cut between characters, not bytes", e_acute + e_acute + e_acute, 2, e_acute + e_acute},
        {"a hundred kilobytes keeps the limit", std::string(100'000, 'x'), 300, std::string(300, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(console_text(c.text, c.max), c.shown) << c.what;
}

TEST(UnicodeSpace, TrimsWhiteSpacePropertyOnly) {
    struct Case {
        std::string text, trimmed;
    };
    // Trimming has to compare whole characters: the zero-width space e2 80 8b shares its first two
    // bytes with the line separator e2 80 a8, yet stays.
    const Case cases[] = {
        {"  key\n", "key"},
        {"\t\r\n\v\f key \xc2\xa0", "key"},
        {"\xe3\x80\x80key\xe2\x80\xa8", "key"},  // ideographic space, line separator
        {"\xe2\x80\x8bkey", "\xe2\x80\x8bkey"},   // zero-width space is not white space
        {"a b", "a b"},
        {" \xc2\x85 ", ""},
        {"", ""},
        {"\xc3\xa9", "\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace lumenrift::encoding

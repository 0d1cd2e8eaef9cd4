/*
 * Checks both halves of a WebSocket opening handshake on plain strings, with no socket: the
 * request built from a 16-byte nonce, and the reading of the answer. The nonce becomes the base64
 * key, the key determines the accept value kept beside the request, and check_handshake_answer
 * holds an answer against such a value. response_head_size finds where a head ends in the bytes
 * read so far. The tables pin exact sizes and exact refusal texts, so rewording a message means
 * changing its row too.
 */
#include "encoding/websocket_handshake.hpp"

#include "encoding/base64.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenrift::encoding::websocket {
namespace {

// The key and answer of RFC 6455's own example (section 1.3).
constexpr const char* example_key = "dGhlIHNhbXBsZSBub25jZQ==";
// Both values are literals, because an answer computed by accept_for_key would only agree with
// itself. The accept value is the base64 of a 20-byte SHA-1 digest, hence 28 characters with one
// padding sign.
constexpr const char* example_accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// Splits at CRLF and drops the separators. A CRLF at the very end adds no empty entry, but an
// empty line in the middle does: "a\r\n\r\nb" gives "a", "" and "b".
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find("\r\n");
        lines.emplace_back(text.substr(0, end));
        // With no CRLF left, the substr above has already taken the whole rest. Going on would
        // compute npos + 2, which wraps to 1, and split the same text again.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 2);
    }
    return lines;
}

TEST(WebSocketHandshake, AcceptOfTheExampleKey) {
    EXPECT_EQ(accept_for_key(example_key), example_accept);
}

TEST(WebSocketHandshake, RequestCarriesOnlyWhatTheUpgradeNeeds) {
    std::array<std::uint8_t, 16> nonce{};
    // The bytes run from 0xf0 to 0xff, so each has its top bit set and an encoder that took them
    // as signed could not pass unnoticed.
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xf0 + i);
    const auto handshake = client_handshake("relay.example:8443", "/agent?v=2", nonce);
    const auto key = encoding::base64_encode(nonce);
    ASSERT_TRUE(handshake.request.ends_with("\r\n\r\n"));
    // The four characters cut off are the CRLF of the last header and the empty line; left in,
    // they would add an empty entry. Comparing the whole list catches a missing, extra or
    // reordered header.
    EXPECT_EQ(lines_of(std::string_view(handshake.request).substr(0, handshake.request.size() - 4)),
              (std::vector<std::string>{"GET /agent?v=2 HTTP/1.1", "Host: relay.example:8443", "Upgrade: websocket",
                                        "Connection: Upgrade", "Sec-WebSocket-Key: " + key,
                                        "Sec-WebSocket-Version: 13"}));
    // The answer is derived from the base64 text of the key, not from the raw nonce bytes.
    EXPECT_EQ(handshake.expected_accept, accept_for_key(key));
    // A request ends in an empty line just as an answer does, so the same scan fits it. Getting
    // the full size back shows that no empty line comes earlier.
    EXPECT_EQ(response_head_size(handshake.request), handshake.request.size());

    // The nonce of the example gives its key, and with it its answer.
    const auto example_nonce = encoding::base64_decode(example_key);
    // The copy below writes into a fixed array of 16 bytes, so the size has to be settled first.
    // The key's 24 characters with two padding signs decode to 18 - 2 = 16 bytes.
    ASSERT_TRUE(example_nonce && example_nonce->size() == 16);
    std::array<std::uint8_t, 16> sample{};
    std::copy(example_nonce->begin(), example_nonce->end(), sample.begin());
    const auto example = client_handshake("server.example.com", "/chat", sample);
    // The CRLF on both sides makes this match a complete header line, not a part of a longer one.
    EXPECT_NE(example.request.find("\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"), std::string::npos);
    EXPECT_EQ(example.expected_accept, example_accept);
}

TEST(WebSocketHandshake, ResponseHeadEndsAtTheFirstEmptyLine) {
    struct Case {
        std::string bytes;
        std::size_t size;
    };
    // A size of 0 means that the head is not complete yet. A bare "\n" between two CRLFs does not
    // count as an empty line. The 56 is 32 + 2 for the status line, 18 + 2 for the header and 2
    // for the empty line. In the last row the head ends at 15 + 4 = 19 although the 27 bytes hold
    // a second empty line.
    const Case cases[] = {
        {"", 0},
        {"HTTP/1.1 101 Switching Protocols\r\n", 0},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r", 0},
        {"HTTP/1.1 101 Switching Protocols\r\n\n\r\n", 0},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", 56},
        // The relay's first frame may follow in the same read.
        {std::string("HTTP/1.1 101 OK\r\n\r\n\x81\x02hi\r\n\r\n", 27), 19},
    };
    for (const auto& c : cases) EXPECT_EQ(response_head_size(c.bytes), c.size) << c.bytes;
}

// Ends each line with CRLF and adds the empty line, so with no headers the result is the status
// line followed by two CRLFs.
std::string head(const std::string& status, const std::vector<std::string>& headers) {
    std::string text = status + "\r\n";
    for (const auto& line : headers) text += line + "\r\n";
    return text + "\r\n";
}

TEST(WebSocketHandshake, AnswersAreCheckedLineByLine) {
    const std::string accept = std::string("Sec-WebSocket-Accept: ") + example_accept;
    const std::string switching = "HTTP/1.1 101 Switching Protocols";
    const std::string not_upgraded = "The relay's answer to the WebSocket handshake does not upgrade the connection.";
    const std::string wrong_key = "The relay's WebSocket handshake answer carries the wrong key.";
    const std::string unasked = "The relay's WebSocket handshake answer agrees to something that was not asked for.";
    const std::string malformed = "The relay's answer to the WebSocket handshake has a malformed header.";
    struct Case {
        std::string name;
        std::string head;
        // Nothing means that the answer is accepted; otherwise this is the full message expected.
        std::optional<std::string> refusal;
    };
    // Most rows change one thing in an acceptable answer, so the refusal can be traced to that
    // change. Header names and the upgrade words match in any letter case, but the accept value
    // must match exactly. Connection is read as a comma-separated list of whole words:
    // "keep-alive, Upgrade" passes and "upgraded" does not. Unprintable bytes in a reason phrase
    // each become a question mark in the message.
    const Case cases[] = {
        {"plain", head(switching, {"Upgrade: websocket", "Connection: Upgrade", accept}), std::nullopt},
        {"other letter cases",
         head(switching, {"UPGRADE: WebSocket", "connection: upgrade", std::string("sec-websocket-accept: ") + example_accept}),
         std::nullopt},
        {"connection lists more", head(switching, {"Upgrade: websocket", "Connection: keep-alive, Upgrade", accept}),
         std::nullopt},
        {"other headers and spacing",
         head("HTTP/1.1 101 Web Socket Protocol Handshake",
              {"Server: relay", "Date: Thu, 01 Jan 2026 00:00:00 GMT", "Upgrade:websocket", "Connection:\tUpgrade  ",
               accept + "  ", "X-Empty:"}),
         std::nullopt},
        {"no reason phrase", head("HTTP/1.1 101", {"Upgrade: websocket", "Connection: Upgrade", accept}), std::nullopt},
        {"404", head("HTTP/1.1 404 Not Found", {"Content-Length: 0"}),
         "The relay refused the WebSocket handshake: HTTP 404 Not Found."},
        {"200", head("HTTP/1.1 200 OK", {"Upgrade: websocket", "Connection: Upgrade", accept}),
         "The relay refused the WebSocket handshake: HTTP 200 OK."},
        {"unprintable reason", head("HTTP/1.1 503 Busy\x01\x7f", {}),
         "The relay refused the WebSocket handshake: HTTP 503 Busy??."},
        {"HTTP/1.0", head("HTTP/1.0 101 Switching Protocols", {"Upgrade: websocket", "Connection: Upgrade", accept}),
         "The relay's answer to the WebSocket handshake is not HTTP/1.1."},
        {"not HTTP", head("SSH-2.0-OpenSSH_9.6", {}), "The relay's answer to the WebSocket handshake is not HTTP/1.1."},
        {"status cut short", head("HTTP/1.1 10", {}), "The relay's answer to the WebSocket handshake is not HTTP/1.1."},
        {"no Upgrade", head(switching, {"Connection: Upgrade", accept}), not_upgraded},
        {"Upgrade to something else", head(switching, {"Upgrade: h2c", "Connection: Upgrade", accept}), not_upgraded},
        {"no Connection", head(switching, {"Upgrade: websocket", accept}), not_upgraded},
        {"Connection without upgrade", head(switching, {"Upgrade: websocket", "Connection: keep-alive", accept}),
         not_upgraded},
        {"Connection naming upgrade inside a word",
         head(switching, {"Upgrade: websocket", "Connection: upgraded", accept}), not_upgraded},
        {"wrong key", head(switching, {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Accept: AAAA"}),
         wrong_key},
        {"key in other letters",
         head(switching, {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Accept: S3PPLMBITXAQ9KYGZZHZRBK+XOO="}),
         wrong_key},
        {"no key", head(switching, {"Upgrade: websocket", "Connection: Upgrade"}),
         "The relay's WebSocket handshake answer carries no key."},
        {"extension", head(switching, {"Upgrade: websocket", "Connection: Upgrade", accept,
                                       "Sec-WebSocket-Extensions: permessage-deflate"}),
         unasked},
        {"subprotocol", head(switching, {"Upgrade: websocket", "Connection: Upgrade", accept,
                                         "sec-websocket-protocol: chat"}),
         unasked},
        {"line without a colon", head(switching, {"Upgrade: websocket", "Connection Upgrade", accept}), malformed},
        {"empty name", head(switching, {"Upgrade: websocket", ": Upgrade", accept}), malformed},
        {"folded line", head(switching, {"Upgrade: websocket", "Connection: keep-alive,", " Upgrade", accept}),
         malformed},
    };
    for (const auto& c : cases) EXPECT_EQ(check_handshake_answer(c.head, example_accept), c.refusal) << c.name;
}

}  // namespace
}  // namespace lumenrift::encoding::websocket

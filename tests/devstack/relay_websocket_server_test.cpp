// The relay's own WebSocket server side, seen byte for byte from a client
// that writes its frames by hand: control frames, the close handshake, the
// upgrade, faults that end the connection, and many frames per read.

#include "relay_fixture.hpp"

#include "json/read.hpp"
#include "net/http_server.hpp"
#include "support/loopback_peers.hpp"
#include "support/ws_client.hpp"

#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumenrift::devstack {
namespace {

using namespace std::chrono_literals;
using testing::masked_frame;
using testing::masked_frame_header;
using testing::RawWsClient;
using testing::ws_binary;
using testing::ws_close;
using testing::ws_continuation;
using testing::ws_fin;
using testing::ws_ping;
using testing::ws_pong;
using testing::ws_text;

// The relay in these tests runs with the server's default limit.
const std::size_t ws_server_message_max = HttpServerOptions{}.max_websocket_message;

std::string ws_server_code(std::uint16_t code) {
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
}

// Waits, within a time limit, for what the relay does after the client's
// bytes went out (an agent leaving is posted to its own strand).
bool ws_server_eventually(const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool ws_server_has_agent(RunningRelay& relay, const std::string& token) {
    for (const auto& entry : relay->agents()) {
        if (entry.at("token") == token.c_str()) return true;
    }
    return false;
}

// Opens the WebSocket, registers `token` in one text frame and returns the
// relay's answer; an empty object, failing the test, otherwise.
boost::json::object ws_server_register(RawWsClient& client, std::uint16_t port, const std::string& token,
                                       const std::string& extra = "") {
    if (const auto opened = client.open(port); !opened) {
        ADD_FAILURE() << opened.error();
        return {};
    }
    if (const auto sent = client.send(masked_frame(ws_fin | ws_text, registration(token, extra))); !sent) {
        ADD_FAILURE() << sent.error();
        return {};
    }
    const auto answer = client.read_frame();
    if (!answer || answer->opcode != ws_text) {
        ADD_FAILURE() << "no text answer to the registration: " << (answer ? answer->payload : answer.error());
        return {};
    }
    auto object = json::parse_object(answer->payload);
    if (!object || object->at("type") != "port") {
        ADD_FAILURE() << "not a port answer: " << answer->payload;
        return {};
    }
    return std::move(*object);
}

// The status code of an HTTP answer's head, 0 when it has none.
unsigned ws_server_status(const std::string& head) {
    if (!head.starts_with("HTTP/1.1 ") || head.size() < 12) return 0;
    return static_cast<unsigned>(std::stoul(head.substr(9, 3)));
}

std::string ws_server_conn_bytes(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Connects `player` to the public port of the registration `answer` and
// returns the conn of the relay's "connect" for it, as its bytes; empty,
// failing the test, otherwise.
std::string ws_server_connect_player(RawWsClient& client, const boost::json::object& answer,
                                     testing::TcpPeer& player) {
    const auto port = static_cast<std::uint16_t>(json::int_member(answer, "port").value_or(0));
    if (const auto connected = player.connect(port); !connected) {
        ADD_FAILURE() << connected.error();
        return {};
    }
    const auto connect = client.read_frame();
    if (!connect) {
        ADD_FAILURE() << connect.error();
        return {};
    }
    const auto message = json::parse_object(connect->payload);
    if (!message || message->at("type") != "connect") {
        ADD_FAILURE() << "not a connect message: " << connect->payload;
        return {};
    }
    return ws_server_conn_bytes(std::string(json::string_member(*message, "conn").value_or("")));
}

TEST(RelayWebSocketServer, PingsAreAnsweredWithTheirOwnPayload) {
    RunningRelay relay;
    RawWsClient client;
    ASSERT_TRUE(client.open(relay.port()).ok());
    const std::string payloads[] = {"", "x", "are you there", std::string("\0\xff\x80\n", 4), std::string(125, 'p')};

    for (const auto& payload : payloads) {
        ASSERT_TRUE(client.send(masked_frame(ws_fin | ws_ping, payload)).ok());
        const auto pong = client.read_frame();
        ASSERT_TRUE(pong.ok()) << pong.error();
        EXPECT_EQ(pong->first, ws_fin | ws_pong) << payload;
        EXPECT_EQ(pong->payload, payload);
    }

    // All in one write, each with a key of its own: answered in order.
    std::string all;
    for (std::size_t i = 0; i < std::size(payloads); ++i)
        all += masked_frame(ws_fin | ws_ping, payloads[i], {static_cast<std::uint8_t>(i * 41), 0x7e, 0x00, 0xc3});
    ASSERT_TRUE(client.send(all).ok());
    for (const auto& payload : payloads) {
        const auto pong = client.read_frame();
        ASSERT_TRUE(pong.ok()) << pong.error();
        EXPECT_EQ(pong->opcode, ws_pong);
        EXPECT_EQ(pong->payload, payload);
    }
}

// The registration comes in pieces with pings between them: each ping is
// answered as it comes, and the pieces still make one message.
TEST(RelayWebSocketServer, PingsBetweenTheFragmentsOfAMessageAreAnsweredAndTheMessageArrivesWhole) {
    const std::string message = registration("token-pieces", R"("bin":1,"client":"agent/2.0.0")");
    const auto third = message.size() / 3;
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        bool byte_per_write;
    } cases[] = {
        {"three pieces in one write", {message.substr(0, third), message.substr(third, third), message.substr(2 * third)}, false},
        {"three pieces a byte per write",
         {message.substr(0, third), message.substr(third, third), message.substr(2 * third)},
         true},
        {"empty first and last pieces", {"", message, ""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunningRelay relay;
        RawWsClient client;
        ASSERT_TRUE(client.open(relay.port()).ok());

        std::string bytes;
        std::vector<std::string> pings;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const bool last = i + 1 == c.pieces.size();
            const std::uint8_t first = static_cast<std::uint8_t>((last ? ws_fin : 0) | (i == 0 ? ws_text : ws_continuation));
            // A key of its own for each piece: one piece unmasked with
            // another's key would spoil the message.
            bytes += masked_frame(first, c.pieces[i], {static_cast<std::uint8_t>(0x11 * (i + 1)), 0xa5, 0x3c, 0x0f});
            if (!last) {
                pings.push_back("between " + std::to_string(i));
                bytes += masked_frame(ws_fin | ws_ping, pings.back(), {0xfe, 0x01, static_cast<std::uint8_t>(i), 0x99});
            }
        }
        if (c.byte_per_write) {
            for (const char byte : bytes) ASSERT_TRUE(client.send(std::string_view(&byte, 1)).ok());
        } else {
            ASSERT_TRUE(client.send(bytes).ok());
        }

        for (const auto& ping : pings) {
            const auto pong = client.read_frame();
            ASSERT_TRUE(pong.ok()) << pong.error();
            EXPECT_EQ(pong->opcode, ws_pong);
            EXPECT_EQ(pong->payload, ping);
        }
        const auto answer = client.read_frame();
        ASSERT_TRUE(answer.ok()) << answer.error();
        ASSERT_EQ(answer->opcode, ws_text) << answer->payload;
        const auto object = json::parse_object(answer->payload);
        ASSERT_TRUE(object.has_value()) << answer->payload;
        EXPECT_EQ(object->at("type"), "port") << answer->payload;
        EXPECT_EQ(object->at("bin"), 1) << answer->payload;
        EXPECT_TRUE(ws_server_has_agent(relay, "token-pieces"));

        // The next message starts afresh.
        ASSERT_TRUE(client.send(masked_frame(ws_fin | ws_text, R"({"type":"ping"})")).ok());
        const auto pong = client.read_frame();
        ASSERT_TRUE(pong.ok()) << pong.error();
        EXPECT_EQ(pong->opcode, ws_text);
        EXPECT_EQ(json::parse_object(pong->payload).value_or(boost::json::object{})["type"], "pong") << pong->payload;
    }
}

// The relay answers the client's close with the same code and then ends the
// stream itself, cleanly: whatever the client sent is read, so no reset.
TEST(RelayWebSocketServer, ClientsCloseIsAnsweredWithItsCodeAndACleanEnd) {
    const struct {
        const char* name;
        std::string payload;
        std::string after;  // bytes the client sends right behind its close
    } cases[] = {
        {"normal", ws_server_code(1000), ""},
        {"going away", ws_server_code(1001), ""},
        {"a code of the application's own", ws_server_code(4321), ""},
        {"a code with a reason", ws_server_code(1001) + "shutting down", ""},
        {"bytes behind the close", ws_server_code(1000), masked_frame(ws_fin | ws_ping, "late") + masked_frame(ws_fin | ws_binary, "x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunningRelay relay;
        RawWsClient client;
        ASSERT_FALSE(ws_server_register(client, relay.port(), "token-close").empty());

        ASSERT_TRUE(client.send(masked_frame(ws_fin | ws_close, c.payload) + c.after).ok());
        const auto answer = client.read_frame();
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer->first, ws_fin | ws_close) << "opcode " << int(answer->opcode) << ": " << answer->payload;
        EXPECT_EQ(answer->payload.substr(0, 2), c.payload.substr(0, 2));

        // The client has not ended its side: the relay ends the stream first.
        const auto rest = client.read_to_end();
        ASSERT_TRUE(rest.ok()) << rest.error();
        EXPECT_EQ(rest->size(), 0u) << "bytes after the close";
        client.close();
        EXPECT_TRUE(ws_server_eventually([&] { return !ws_server_has_agent(relay, "token-close"); }));
    }
}

// Once both closes have crossed, the connection is over: the agent leaves
// and its port closes even when the client, having seen the relay's end,
// keeps its own socket open (as a stuck or careless client does).
TEST(RelayWebSocketServer, AgentLeavesAfterTheCloseHandshakeThoughTheClientKeepsItsSocket) {
    RunningRelay relay;
    RawWsClient client;
    const auto answer = ws_server_register(client, relay.port(), "token-kept");
    ASSERT_FALSE(answer.empty());
    const auto port = static_cast<std::uint16_t>(json::int_member(answer, "port").value_or(0));

    ASSERT_TRUE(client.send(masked_frame(ws_fin | ws_close, ws_server_code(1000))).ok());
    const auto close = client.read_frame();
    ASSERT_TRUE(close.ok()) << close.error();
    EXPECT_EQ(close->opcode, ws_close);
    const auto rest = client.read_to_end();
    ASSERT_TRUE(rest.ok()) << rest.error();

    EXPECT_TRUE(ws_server_eventually([&] { return !ws_server_has_agent(relay, "token-kept"); }))
        << "the agent is still registered after its close handshake";
    testing::TcpPeer late;
    EXPECT_FALSE(late.connect(port).ok()) << "the agent's port is still open after its close handshake";
}

TEST(RelayWebSocketServer, UpgradesOtherThanVersion13WithAKeyAreRefused) {
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const struct {
        const char* name;
        std::string headers;
        unsigned status;
    } cases[] = {
        {"version 13 with a key", key + "Sec-WebSocket-Version: 13\r\n", 101},
        {"no key", "Sec-WebSocket-Version: 13\r\n", 400},
        {"an empty key", "Sec-WebSocket-Key:\r\nSec-WebSocket-Version: 13\r\n", 400},
        {"version 12", key + "Sec-WebSocket-Version: 12\r\n", 400},
        {"version 8", key + "Sec-WebSocket-Version: 8\r\n", 400},
        {"no version", key, 400},
    };
    RunningRelay relay;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawWsClient client;
        ASSERT_TRUE(client.connect(relay.port()).ok());
        const auto head = client.upgrade(c.headers);
        ASSERT_TRUE(head.ok()) << head.error();
        EXPECT_EQ(ws_server_status(*head), c.status) << *head;
        if (c.status == 101) {
            EXPECT_NE(head->find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << *head;
            continue;
        }
        // The client is told the version the relay speaks, and the relay hangs up.
        EXPECT_NE(head->find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos) << *head;
        const auto rest = client.read_to_end();
        EXPECT_TRUE(rest.ok()) << rest.error();
    }
    EXPECT_TRUE(relay->agents().empty());
}

// Each case comes after a registration, followed by a ping in the same write.
// A fault ends the connection: the relay's first frame is its close, never
// the ping's pong, and the agent leaves. The cases beside each fault are
// read like any other message, and the ping is answered.
TEST(RelayWebSocketServer, FramesItMustRefuseEndTheConnection) {
    const std::string fragment_near_limit = pattern(ws_server_message_max - 10);
    const struct {
        const char* name;
        std::string bytes;
        bool refused;
    } cases[] = {
        {"an unmasked frame", testing::unmasked_frame(ws_fin | ws_binary, "abc"), true},
        {"an unmasked ping", testing::unmasked_frame(ws_fin | ws_ping, "abc"), true},
        {"reserved bit 1", masked_frame(ws_fin | 0x40 | ws_binary, "abc"), true},
        {"reserved bit 3", masked_frame(ws_fin | 0x10 | ws_text, "{}"), true},
        {"unknown data opcode", masked_frame(ws_fin | 0x3, "abc"), true},
        {"unknown control opcode", masked_frame(ws_fin | 0xb, ""), true},
        {"a ping in pieces", masked_frame(ws_ping, "abc"), true},
        {"a ping over 125 bytes", masked_frame(ws_fin | ws_ping, std::string(126, 'p')), true},
        {"a continuation with no message begun", masked_frame(ws_fin | ws_continuation, "abc"), true},
        {"a new message inside one in pieces", masked_frame(ws_binary, "a") + masked_frame(ws_fin | ws_binary, "b"), true},
        {"text that is not UTF-8", masked_frame(ws_fin | ws_text, "{\"type\":\"ping\",\"x\":\"\xc3\x28\"}"), true},
        {"text with an overlong encoding", masked_frame(ws_fin | ws_text, "\xc0\xaf"), true},
        {"text with an encoded surrogate", masked_frame(ws_fin | ws_text, "\xed\xa0\x80"), true},
        {"text whose last piece is not UTF-8",
         masked_frame(ws_text, "{\"type\":") + masked_frame(ws_fin | ws_continuation, "\xff"), true},
        {"a message one byte over the limit", masked_frame_header(ws_fin | ws_binary, ws_server_message_max + 1), true},
        {"pieces that together go over the limit",
         masked_frame(ws_binary, fragment_near_limit) + masked_frame_header(ws_fin | ws_continuation, 11), true},

        {"text in many languages", masked_frame(ws_fin | ws_text, "{\"type\":\"note\",\"v\":\"h\xc3\xa9 \xe2\x9c\x93 \xf0\x9d\x84\x9e\"}"),
         false},
        {"a character cut between two pieces", masked_frame(ws_text, "\"\xc3") + masked_frame(ws_fin | ws_continuation, "\xa9\""),
         false},
        {"an empty binary message", masked_frame(ws_fin | ws_binary, ""), false},
        {"pieces that together make the limit",
         masked_frame(ws_binary, fragment_near_limit) + masked_frame(ws_fin | ws_continuation, std::string(10, '\0')), false},
    };
    RunningRelay relay;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string token = "token-fault-" + std::to_string(n++);
        RawWsClient client;
        ASSERT_FALSE(ws_server_register(client, relay.port(), token, R"("bin":1)").empty());

        ASSERT_TRUE(client.send(c.bytes + masked_frame(ws_fin | ws_ping, "still there?")).ok());
        const auto frame = client.read_frame();
        if (!c.refused) {
            ASSERT_TRUE(frame.ok()) << frame.error();
            EXPECT_EQ(frame->opcode, ws_pong) << frame->payload;
            EXPECT_EQ(frame->payload, "still there?");
            EXPECT_TRUE(ws_server_has_agent(relay, token));
            continue;
        }
        if (frame.ok()) {
            EXPECT_EQ(frame->opcode, ws_close) << "the relay went on: " << frame->payload;
            // The close handshake, answered, lets the relay end the stream.
            ASSERT_TRUE(client.send(masked_frame(ws_fin | ws_close, frame->payload.substr(0, 2))).ok());
        }
        const auto rest = client.read_to_end();
        EXPECT_TRUE(rest.ok()) << rest.error();
        EXPECT_TRUE(ws_server_eventually([&] { return !ws_server_has_agent(relay, token); }));
    }
}

// Many small frames in one write, with pings among them: the relay parses
// them out of its reads, frames cut at the edges of its buffer included, and
// the player gets every byte in order.
TEST(RelayWebSocketServer, ManySmallFramesInOneWriteAllReachThePlayerInOrder) {
    RunningRelay relay;
    RawWsClient client;
    const auto answer = ws_server_register(client, relay.port(), "token-many", R"("bin":1)");
    ASSERT_FALSE(answer.empty());
    testing::TcpPeer player;
    const std::string conn = ws_server_connect_player(client, answer, player);
    ASSERT_EQ(conn.size(), 16u);

    // Over 128 KiB in all, in frames of 1 to 97 payload bytes.
    std::string bytes, expected;
    std::vector<std::string> pings;
    for (std::size_t i = 0; i < 4000; ++i) {
        const auto chunk = pattern(1 + i % 97, static_cast<char>(i));
        expected += chunk;
        const std::array<std::uint8_t, 4> mask{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x5a,
                                               static_cast<std::uint8_t>(i * 7)};
        bytes += masked_frame(ws_fin | ws_binary, std::string(1, '\x01') + conn + chunk, mask);
        if (i % 700 == 699) {
            pings.push_back("ping " + std::to_string(i));
            bytes += masked_frame(ws_fin | ws_ping, pings.back(), mask);
        }
    }
    ASSERT_GT(bytes.size(), 128u * 1024);
    ASSERT_TRUE(client.send(bytes).ok());

    const auto received = player.read_exactly(expected.size(), 10s);
    ASSERT_TRUE(received.ok()) << received.error();
    EXPECT_TRUE(*received == expected) << "the player's bytes differ";
    for (const auto& ping : pings) {
        const auto pong = client.read_frame();
        ASSERT_TRUE(pong.ok()) << pong.error();
        EXPECT_EQ(pong->opcode, ws_pong);
        EXPECT_EQ(pong->payload, ping);
    }
}

// The other way: a player's bytes, queued faster than they go out, leave in
// gathered writes of many frames; read by a parser of the client's own, each
// frame is whole, unmasked, without reserved bits, and the bytes add up.
TEST(RelayWebSocketServer, FramesWrittenManyAtATimeReadBackExactly) {
    RunningRelay relay;
    RawWsClient client;
    const auto answer = ws_server_register(client, relay.port(), "token-down", R"("bin":1)");
    ASSERT_FALSE(answer.empty());
    testing::TcpPeer player;
    const std::string conn = ws_server_connect_player(client, answer, player);
    ASSERT_FALSE(conn.empty());

    // Small writes and large ones, so that frames of every length form go
    // out; sent while the client reads, so that no buffer has to hold it all.
    std::vector<std::string> chunks;
    std::string sent;
    for (std::size_t i = 0; sent.size() < 3 * 1024 * 1024; ++i) {
        chunks.push_back(pattern(i % 5 == 4 ? 100'000 + i : 1 + i * 13 % 700, static_cast<char>(i)));
        sent += chunks.back();
    }
    std::thread sender([&] {
        for (const auto& chunk : chunks) {
            if (!player.send(chunk).ok()) break;
        }
    });
    std::string received;
    while (received.size() < sent.size()) {
        const auto frame = client.read_frame();
        if (!frame) {
            ADD_FAILURE() << frame.error() << " after " << received.size() << " bytes";
            break;
        }
        if (frame->first != (ws_fin | ws_binary) || frame->payload.size() < 17 ||
            frame->payload.substr(0, 17) != std::string(1, '\x01') + conn) {
            ADD_FAILURE() << "not a data frame for the player after " << received.size() << " bytes, first byte "
                          << int(frame->first);
            break;
        }
        received += frame->payload.substr(17);
    }
    // A sender still blocked on a relay that stopped reading the player is
    // set free by the agent leaving, which closes its players.
    if (received.size() < sent.size()) client.close();
    sender.join();
    EXPECT_TRUE(received == sent) << "the bytes differ";
}

}  // namespace
}  // namespace lumenrift::devstack

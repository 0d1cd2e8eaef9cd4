/*
 * Runs a relay inside the test process and plays the agent's side of its WebSocket. A test starts
 * a RunningRelay, registers through connect_agent(), which also takes the relay's answer off the
 * socket, and then exchanges payloads in text or binary framing with send_payload() and
 * read_payload(). Both share one table of kinds, so a payload looks the same to a test in either
 * framing. Helpers report failures to GoogleTest and return an empty or zero value instead of
 * throwing, so a caller that loops has to check for failure itself.
 */
#include "relay_fixture.hpp"

#include "encoding/base64.hpp"
#include "encoding/hex.hpp"
#include "json/read.hpp"
#include "net/http_server.hpp"

#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>

namespace lumenrift::devstack {

namespace {

// The index is the kind byte of a binary frame: "udp" is 2. Sending searches this table and
// reading indexes it, so the order is part of the wire format. Slot 0 is a filler, as no frame has
// kind 0.
constexpr std::array<const char*, 4> kinds = {"", "data", "udp", "voice_udp"};

// Takes lower-case digits, as hex_lower() writes them: 'c' gives 99 - 97 + 10 = 12. Upper-case
// letters would come out wrong.
std::uint8_t hex_digit(char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); }

}  // namespace

RunningRelay::RunningRelay(RelayOptions options) : relay_(make_relay(context_, std::move(options))) {
    auto bound = start_http_server(context_, {}, relay_->http_handler());
    // On failure port_ stays 0 and no thread is started, which the destructor allows for.
    if (!bound) {
        ADD_FAILURE() << bound.error();
        return;
    }
    port_ = *bound;
    // The server is started first because run() returns at once when the context has no work.
    for (auto& thread : threads_) thread = std::thread([this] { context_.run(); });
}

// Stopping comes before joining, since run() would otherwise go on as long as the server has work
// pending. The threads must be joined here: destroying a joinable std::thread ends the process.
RunningRelay::~RunningRelay() {
    context_.stop();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

// With extra "bin":1 the result is {"type":"register","token":"token-1","bin":1}. Nothing is
// escaped, so the token must not hold quotes or backslashes.
std::string registration(const std::string& token, const std::string& extra) {
    return R"({"type":"register","token":")" + token + "\"" + (extra.empty() ? "" : "," + extra) + "}";
}

std::uint16_t TestAgent::port(const char* key) const {
    const auto value = json::int_member(answer, key);
    if (!value) ADD_FAILURE() << "no " << key << " in the answer";
    return static_cast<std::uint16_t>(value.value_or(0));
}

TestAgent connect_agent(std::uint16_t relay_port, const std::string& registration_message) {
    TestAgent agent;
    const auto connected = agent.ws.connect(relay_port);
    if (!connected) {
        ADD_FAILURE() << connected.error();
        return agent;
    }
    // The answer is consumed here, so the test's first read gets whatever the relay sends after
    // it.
    if (const auto sent = agent.ws.send_text(registration_message); !sent) ADD_FAILURE() << sent.error();
    agent.answer = read_json(agent.ws);
    return agent;
}

boost::json::object read_json(testing::WsClient& ws) {
    const auto message = ws.read();
    if (!message) {
        ADD_FAILURE() << message.error();
        return {};
    }
    if (message->binary) {
        ADD_FAILURE() << "a binary frame where a text message was expected";
        return {};
    }
    auto object = json::parse_object(message->bytes);
    if (!object) {
        ADD_FAILURE() << "not a JSON object: " << message->bytes;
        return {};
    }
    return std::move(*object);
}

// Keeps the object's own order, which for a parsed message is the order on the wire.
std::vector<std::string> keys_of(const boost::json::object& object) {
    std::vector<std::string> keys;
    for (const auto& member : object) keys.emplace_back(member.key());
    return keys;
}

void send_payload(testing::WsClient& ws, bool binary, const Payload& payload) {
    Status sent;
    if (binary) {
        // The position in kinds becomes the first byte, so "voice_udp" gives 3. The type must be
        // one of the listed ones.
        std::string frame(1, static_cast<char>(std::find(kinds.begin(), kinds.end(), payload.type) - kinds.begin()));
        // Two digits make one byte: "a3" gives 10 << 4 | 3 = 0xa3. A 32-digit conn fills the 16
        // bytes of the header.
        for (std::size_t i = 0; i + 1 < payload.conn.size(); i += 2)
            frame += static_cast<char>(hex_digit(payload.conn[i]) << 4 | hex_digit(payload.conn[i + 1]));
        sent = ws.send_binary(frame + payload.bytes);
    } else {
        const auto* data = reinterpret_cast<const std::uint8_t*>(payload.bytes.data());
        const boost::json::object message{{"type", payload.type},
                                          {"conn", payload.conn},
                                          {"data", encoding::base64_encode(std::span(data, payload.bytes.size()))}};
        sent = ws.send_text(boost::json::serialize(message));
    }
    if (!sent) ADD_FAILURE() << sent.error();
}

Payload read_payload(testing::WsClient& ws, bool binary) {
    if (!binary) {
        const auto message = read_json(ws);
        // A lone "-" is not valid base64, so a message without "data" ends in the same failure as
        // one with broken data.
        const auto data = encoding::base64_decode(json::string_member(message, "data").value_or("-"));
        if (!data) {
            ADD_FAILURE() << "not a payload message: " << boost::json::serialize(message);
            return {};
        }
        EXPECT_EQ(keys_of(message), (std::vector<std::string>{"type", "conn", "data"}));
        return {std::string(json::string_member(message, "type").value_or("")),
                std::string(json::string_member(message, "conn").value_or("")), std::string(data->begin(), data->end())};
    }
    const auto message = ws.read();
    // The size is checked before the kind byte is read, and the range 1 to 3 keeps the index into
    // kinds within bounds. A header without payload, 17 bytes, is accepted.
    if (!message || !message->binary || message->bytes.size() < 17 || message->bytes[0] < 1 || message->bytes[0] > 3) {
        ADD_FAILURE() << "not a binary frame: " << (message ? message->bytes : message.error());
        return {};
    }
    const auto* id = reinterpret_cast<const std::uint8_t*>(message->bytes.data() + 1);
    return {kinds[static_cast<std::size_t>(message->bytes[0])], encoding::hex_lower(std::span(id, 16)),
            message->bytes.substr(17)};
}

std::string got(const Result<std::string>& result) { return result ? *result : "(failed: " + result.error() + ")"; }

std::string pattern(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    // i * 7 alone repeats every 256 bytes; i / 251 shifts it. With seed 0, byte 0 is 0 and byte
    // 256 is (1792 + 1) & 0xff = 1.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251 + static_cast<std::size_t>(seed)) & 0xff);
    return bytes;
}

}  // namespace lumenrift::devstack

#pragma once
// A blocking WebSocket client for tests, over plain TCP to 127.0.0.1. Every
// call gives up after a time limit; a read that gave up stays pending and
// delivers its message to the next read.

#include "result.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lumenrift::testing {

struct WsMessage {
    bool binary = false;
    std::string bytes;
};

class WsClient {
public:
    WsClient();
    ~WsClient();
    WsClient(WsClient&&) noexcept;
    WsClient& operator=(WsClient&&) noexcept;

    // Connects to ws://127.0.0.1:<port><path>.
    Status connect(std::uint16_t port, const std::string& path = "/ws");
    Status send_text(std::string_view text);
    Status send_binary(std::string_view bytes);
    // The next message. Fails when the time runs out or the connection ended.
    Result<WsMessage> read(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Close handshake.
    Status close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A WebSocket client whose frames the test writes byte for byte, over plain
// TCP to 127.0.0.1: for what a client library would never send (frames in
// odd pieces, faults), and to see exactly what the server answers and how
// its stream ends. Every call gives up after a time limit.
struct ServerFrame {
    bool fin = false;
    std::uint8_t first = 0;  // the whole first byte: FIN, reserved bits, opcode
    std::uint8_t opcode = 0;
    std::string payload;
};

class RawWsClient {
public:
    RawWsClient();
    ~RawWsClient();

    Status connect(std::uint16_t port);
    // Sends an upgrade request for /ws with Host, Upgrade and Connection, and
    // `headers` (whole lines, each ending in "\r\n"); returns the answer's
    // head (status line and headers, up to the empty line). What follows the
    // head stays for read_frame.
    Result<std::string> upgrade(std::string_view headers);
    // connect and a version 13 upgrade; fails unless answered 101 with the
    // accept value for the key sent.
    Status open(std::uint16_t port);

    Status send(std::string_view bytes);
    // The next whole frame from the server (which must not be masked).
    Result<ServerFrame> read_frame(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The bytes left until the server ends the stream. Fails unless the end
    // is clean (a reset, for instance), or when the time runs out.
    Result<std::string> read_to_end(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Closes the socket, without a word to the server.
    void close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Frame opcodes, as a first byte takes them.
inline constexpr std::uint8_t ws_continuation = 0x0, ws_text = 0x1, ws_binary = 0x2, ws_close = 0x8, ws_ping = 0x9,
                              ws_pong = 0xA;
inline constexpr std::uint8_t ws_fin = 0x80;

inline constexpr std::array<std::uint8_t, 4> default_client_mask{0x5d, 0x0e, 0xa7, 0x31};

// A client frame's header for `length` payload bytes: `first` as given (FIN,
// reserved bits, opcode), the length in its shortest form, the mask bit and key.
std::string masked_frame_header(std::uint8_t first, std::uint64_t length,
                                std::array<std::uint8_t, 4> mask = default_client_mask);
// A whole client frame, its payload masked with `mask`.
std::string masked_frame(std::uint8_t first, std::string_view payload,
                         std::array<std::uint8_t, 4> mask = default_client_mask);
// A frame as a server would send it: no mask bit, no key, the payload as is.
std::string unmasked_frame(std::uint8_t first, std::string_view payload);

}  // namespace lumenrift::testing

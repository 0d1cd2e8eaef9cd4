#pragma once
// A blocking WebSocket client for tests, over plain TCP to 127.0.0.1. Every
// call gives up after a time limit; a read that gave up stays pending and
// delivers its message to the next read.

#include "result.hpp"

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

}  // namespace lumenrift::testing

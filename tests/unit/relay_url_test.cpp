/*
 * Follows a relay address from setting to connection: check_relay_url accepts or refuses the text,
 * websocket_url adds the path, and relay_endpoint splits a complete URL into its parts. The tests
 * compare strings only and open no connection.
 */
#include "tunnel/relay_url.hpp"

#include <gtest/gtest.h>

namespace lumenrift::tunnel {
namespace {

TEST(RelayUrl, OnlyWebSocketUrlsWithAHostAreAccepted) {
    struct Case {
        std::string url;
        bool accepted;
    };
    const Case cases[] = {
        {"wss://in.relay.example", true},
        {"ws://127.0.0.1:8080", true},
        {"wss://[::1]:26499/", true},
        {"https://in.relay.example", false},
        {"in.relay.example:443", false},
        {"127.0.0.1:8080", false},
        {"", false},
        {"wss://", false},
        {"wss:///path", false},
        {"WSS://in.relay.example", false},
        {"ws://bad host", false},
    };
    for (const auto& c : cases) {
        const auto checked = check_relay_url(c.url);
        EXPECT_EQ(checked.ok(), c.accepted) << c.url;
        if (!c.accepted) {
            EXPECT_EQ(checked.error(), "Bad relay URL: " + c.url);
        }
    }
}

// Trailing slashes are dropped before /ws is added, and a base path is kept.
TEST(RelayUrl, WebSocketPathHasExactlyOneSlash) {
    EXPECT_EQ(websocket_url("wss://r.example"), "wss://r.example/ws");
    EXPECT_EQ(websocket_url("wss://r.example/"), "wss://r.example/ws");
    EXPECT_EQ(websocket_url("wss://r.example//"), "wss://r.example/ws");
    EXPECT_EQ(websocket_url("ws://r.example:81/base/"), "ws://r.example:81/base/ws");
}

TEST(RelayUrl, EndpointOfAWebSocketUrl) {
    struct Case {
        std::string url;
        bool tls;
        std::string host, port, host_header, target;
    };
    const Case cases[] = {
        {"wss://r.example/ws", true, "r.example", "443", "r.example", "/ws"},
        {"ws://127.0.0.1:8080/ws", false, "127.0.0.1", "8080", "127.0.0.1:8080", "/ws"},
        {"ws://[::1]:9/base/ws", false, "::1", "9", "[::1]:9", "/base/ws"},
        {"ws://r.example/ws?x=1", false, "r.example", "80", "r.example", "/ws?x=1"},
    };
    for (const auto& c : cases) {
        const auto endpoint = relay_endpoint(c.url);
        ASSERT_TRUE(endpoint) << c.url;
        EXPECT_EQ(endpoint->tls, c.tls) << c.url;
        EXPECT_EQ(endpoint->host, c.host) << c.url;
        EXPECT_EQ(endpoint->port, c.port) << c.url;
        EXPECT_EQ(endpoint->host_header, c.host_header) << c.url;
        EXPECT_EQ(endpoint->target, c.target) << c.url;
    }
}

}  // namespace
}  // namespace lumenrift::tunnel

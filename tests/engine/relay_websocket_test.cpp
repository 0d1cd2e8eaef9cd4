// The agent's own WebSocket to the relay, end to end: pings, messages in
// pieces, both close handshakes, refused upgrades, frames the relay may not
// send, and frames that come in the same read as the upgrade's answer.

#include "engine_fixture.hpp"
#include "local_game_servers.hpp"
#include "scripted_relay.hpp"

#include "devstack/relay_fixture.hpp"
#include "tunnel/tunnel_timings.hpp"
#include "encoding/websocket_handshake.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumenrift::engine_test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Lines = std::vector<std::string>;

// Names that live here only: the engine tests are compiled in batches.
tunnel::TunnelSettings settings_with_local_server(std::uint16_t local_port) {
    auto settings = settings_for({});
    settings.local_tcp_port = local_port;
    return settings;
}

// Connects player `conn` to `local` and returns its local connection.
std::unique_ptr<LocalConnection> connect_player(ScriptedRelay& relay, EngineRun& run, LocalTcpServer& local,
                                                const std::string& conn) {
    relay.send_text(R"({"type":"connect","conn":")" + conn + R"("})");
    EXPECT_EQ(run.take(2), (Lines{"PlayerCount 1", "Log Player connected → 127.0.0.1:" + std::to_string(local.port())}));
    return local.accept();
}

const Lines reconnecting{"PlayerCount 0", "VoicePort none", "State reconnecting", "Log Disconnected. Reconnecting in 1s…"};

TEST(RelayWebSocket, PingsAreAnsweredWithTheirPayload) {
    ScriptedRelay relay;
    EngineRun run;
    start_online(relay, run, settings_for({}), quick_timings(), port_message(true));
    const std::string payloads[] = {"", "p", std::string("\0\xff\x80 binary", 10), std::string(125, 'x')};
    for (const auto& payload : payloads) {
        ASSERT_TRUE(relay.send_ping(payload));
        EXPECT_EQ(relay.next_pong(), payload) << payload.size() << " bytes";
    }
    // The session went on: a message after the pings is handled.
    relay.send_text(R"({"type":"wake"})");
    EXPECT_EQ(run.next(), "Wake");
}

TEST(RelayWebSocket, TextInPiecesWithAPingBetweenIsOneMessage) {
    ScriptedRelay relay;
    EngineRun run;
    auto settings = settings_for({relay.url()});
    run.start(settings);
    ASSERT_TRUE(relay.accept_agent());
    // Pings are answered before the registration is.
    ASSERT_TRUE(relay.send_ping("early"));
    EXPECT_EQ(relay.next_pong(), "early");
    // The registration's answer in three frames, a ping after the first.
    ASSERT_TRUE(relay.send_fragmented({R"({"type":"po)", R"(rt","port":40)", R"(00,"bin":1})"}, false, "mid-message"));
    run.until("Log Tunnel is live on public port 4000.");
    EXPECT_EQ(relay.next_pong(), "mid-message");
    EXPECT_TRUE(run.handle().binary_frames);
    // One piece only (a final first frame) and many pieces of one byte.
    ASSERT_TRUE(relay.send_fragmented({R"({"type":"wake"})"}, false));
    EXPECT_EQ(run.next(), "Wake");
    std::vector<std::string> bytes;
    for (const char c : std::string(R"({"type":"wake"})")) bytes.emplace_back(1, c);
    ASSERT_TRUE(relay.send_fragmented(bytes, false, "again"));
    EXPECT_EQ(run.next(), "Wake");
    EXPECT_EQ(relay.next_pong(), "again");
    // A character cut between two frames is whole in the message.
    ASSERT_TRUE(relay.send_fragmented({"{\"type\":\"notice\",\"message\":\"Caf\xc3", "\xa9\",\"seconds\":5}"}, false));
    EXPECT_EQ(run.next(), "Notice Caf\xc3\xa9 5");
}

TEST(RelayWebSocket, BinaryDataInPiecesReachesThePlayerIntact) {
    ScriptedRelay relay;
    EngineRun run;
    LocalTcpServer local;
    start_online(relay, run, settings_with_local_server(local.port()), quick_timings(), port_message(true));
    const auto conn = hex_conn(7);
    auto connection = connect_player(relay, run, local, conn);
    ASSERT_TRUE(connection);

    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;  // of the pieces of the payload
        bool ping;
    };
    // Long pieces are read straight into the message, short ones through
    // the read buffer; both ways meet in one message.
    const Case cases[] = {
        {"short pieces", {10, 0, 300, 1}, true},
        {"long pieces", {70'000, 200'000, 5}, true},
        {"no ping", {1, 131'072, 65'536}, false},
    };
    std::size_t seed = 0;
    for (const auto& c : cases) {
        std::string payload;
        std::vector<std::string> pieces;
        for (const auto size : c.sizes) {
            pieces.push_back(devstack::pattern(size, static_cast<char>(++seed)));
            payload += pieces.back();
        }
        // The frame's kind and id travel in the first piece.
        pieces.front() = binary_frame(1, conn, pieces.front());
        ASSERT_TRUE(relay.send_fragmented(pieces, true, c.ping ? std::optional<std::string>(c.name) : std::nullopt));
        EXPECT_EQ(devstack::got(connection->read_exactly(payload.size())), payload) << c.name;
        if (c.ping) {
            EXPECT_EQ(relay.next_pong(), c.name);
        }
    }
    EXPECT_EQ(relay.next_text(), marker_close(relay));
}

TEST(RelayWebSocket, ARelayCloseIsAnsweredThenTheAgentReconnects) {
    // 0: a close frame without a code, answered the same way.
    for (const std::uint16_t code : {1000, 1001, 4321, 0}) {
        ScriptedRelay relay;
        EngineRun run;
        const auto registration = start_online(relay, run, settings_for({}), quick_timings(), port_message(true));
        ASSERT_TRUE(relay.close(code));
        const auto end = relay.agent_end();
        ASSERT_TRUE(end);
        // The agent answers with the relay's code and ends its stream, rather
        // than resetting it.
        EXPECT_EQ(end->close_code, code ? std::optional<std::uint16_t>(code) : std::nullopt);
        EXPECT_EQ(end->error, "") << code;
        EXPECT_EQ(run.take(reconnecting.size()), reconnecting) << code;

        relay.listen_again();
        EXPECT_EQ(run.until("Log Connected. Registering…"),
                  (Lines{"State connecting", "Log Connecting to " + relay.url() + "…"}))
            << code;
        EXPECT_EQ(relay.accept_agent(), registration) << code;
        relay.send_text(port_message(true));
        run.until("Log Tunnel is live on public port 4000.");
    }
}

TEST(RelayWebSocket, StopClosesNormallyAndEndsTheStream) {
    ScriptedRelay relay;
    EngineRun run;
    start_online(relay, run, settings_for({}), quick_timings(), port_message(true));
    tunnel::request_stop(run.handle());
    EXPECT_EQ(run.take(4), (Lines{"PlayerCount 0", "VoicePort none", "State stopped", "Stopped"}));
    const auto end = relay.agent_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->close_code, 1000);
    EXPECT_EQ(end->error, "");
}

// A relay that answers the upgrade with bytes the test chose, made from the
// agent's Sec-WebSocket-Key, then takes what the agent sends until it ends;
// `later`, when given, goes out once the agent's first frames came.
// Each connection of the agent is answered the same way.
class RawRelay {
public:
    using Answer = std::function<std::string(const std::string& key)>;

    explicit RawRelay(Answer answer, std::string later = "") : answer_(std::move(answer)), later_(std::move(later)) {
        accept();
        thread_ = std::thread([this] { context_.run(); });
    }
    ~RawRelay() {
        context_.stop();
        thread_.join();
    }
    RawRelay(const RawRelay&) = delete;
    RawRelay& operator=(const RawRelay&) = delete;

    std::string url() const { return ws_url(acceptor_.local_endpoint().port()); }

    // The first bytes the agent sent after its upgrade request: the start of
    // its first frame. Empty when none came in time.
    std::string first_frame_start() {
        std::unique_lock lock(mutex_);
        seen_.wait_for(lock, patience, [&] { return !first_bytes_.empty(); });
        return first_bytes_;
    }

private:
    struct Connection {
        explicit Connection(tcp::socket s) : socket(std::move(s)) {}
        tcp::socket socket;
        std::string request;
        std::string answer;
        std::array<char, 4096> discard{};
    };

    void accept() {
        acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
            if (ec) return;
            answer(std::make_shared<Connection>(std::move(socket)));
            accept();
        });
    }

    void answer(std::shared_ptr<Connection> connection) {
        asio::async_read_until(connection->socket, asio::dynamic_buffer(connection->request), "\r\n\r\n",
                               [this, connection](error_code ec, std::size_t) {
                                   if (ec) return;
                                   connection->answer = answer_(key_of(connection->request));
                                   asio::async_write(connection->socket, asio::buffer(connection->answer),
                                                     [this, connection](error_code write_error, std::size_t) {
                                                         if (!write_error) drain(connection, !later_.empty());
                                                     });
                               });
    }

    void drain(std::shared_ptr<Connection> connection, bool then_later) {
        connection->socket.async_read_some(asio::buffer(connection->discard),
                                           [this, connection, then_later](error_code ec, std::size_t n) {
                                               if (ec) return;
                                               {
                                                   const std::lock_guard lock(mutex_);
                                                   if (first_bytes_.empty()) first_bytes_.assign(connection->discard.data(), n);
                                               }
                                               seen_.notify_all();
                                               // The write holds the connection: the agent may
                                               // end it, and the read below let go of it, first.
                                               if (then_later) {
                                                   asio::async_write(connection->socket, asio::buffer(later_),
                                                                     [connection](error_code, std::size_t) {});
                                               }
                                               drain(connection, false);
                                           });
    }

    static std::string key_of(const std::string& request) {
        const std::string name = "\r\nSec-WebSocket-Key: ";
        const auto at = request.find(name);
        if (at == std::string::npos) return "";
        const auto start = at + name.size();
        return request.substr(start, request.find("\r\n", start) - start);
    }

    Answer answer_;
    const std::string later_;
    std::mutex mutex_;
    std::condition_variable seen_;
    std::string first_bytes_;
    asio::io_context context_;
    tcp::acceptor acceptor_{context_, {asio::ip::make_address("127.0.0.1"), 0}};
    std::thread thread_;
};

std::string upgrade_head(const std::string& accept, const std::string& extra_headers = "") {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           accept + "\r\n" + extra_headers + "\r\n";
}

TEST(RelayWebSocket, ARefusedUpgradeIsLoggedInOneLine) {
    struct Case {
        const char* name;
        RawRelay::Answer answer;
        std::string message;
    };
    const Case cases[] = {
        {"404", [](const std::string&) { return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"); },
         "The relay refused the WebSocket handshake: HTTP 404 Not Found."},
        {"wrong accept",
         [](const std::string& key) { return upgrade_head(encoding::websocket::accept_for_key(key + "x")); },
         "The relay's WebSocket handshake answer carries the wrong key."},
        {"no Upgrade",
         [](const std::string& key) {
             return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                    encoding::websocket::accept_for_key(key) + "\r\n\r\n";
         },
         "The relay's answer to the WebSocket handshake does not upgrade the connection."},
        {"extension",
         [](const std::string& key) {
             return upgrade_head(encoding::websocket::accept_for_key(key), "Sec-WebSocket-Extensions: permessage-deflate\r\n");
         },
         "The relay's WebSocket handshake answer agrees to something that was not asked for."},
        {"endless head",
         [](const std::string&) { return "HTTP/1.1 101 Switching Protocols\r\nX-Pad: " + std::string(20'000, 'p'); },
         "The relay's answer to the WebSocket handshake is too long."},
    };
    for (const auto& c : cases) {
        RawRelay relay(c.answer);
        EngineRun run;
        run.start(settings_for({relay.url()}));
        EXPECT_EQ(run.take(5), (Lines{"State connecting", "Log Connecting to " + relay.url() + "…",
                                       "Log Socket error: " + c.message, "State reconnecting",
                                       "Log Disconnected. Reconnecting in 1s…"}))
            << c.name;
    }
}

std::string short_text_frame(const std::string& text) { return wire_frame(0x81, text); }

// What the relay may not send ends the session with its reason, and the
// agent connects again.
TEST(RelayWebSocket, AFrameTheRelayMayNotSendEndsTheSession) {
    struct Case {
        const char* name;
        std::string frames;
        std::string message;
    };
    const std::string too_big(tunnel::max_relay_message / 2 + 1, 'b');
    const Case cases[] = {
        {"masked", std::string("\x81\x81\x01\x02\x03\x04z", 7), "The relay sent a masked frame."},
        {"reserved bit", std::string("\xc1\x01z", 3), "The relay sent a frame with reserved bits set."},
        {"unknown kind", std::string("\x83\x00", 2), "The relay sent a frame of an unknown kind."},
        {"continuation first", wire_frame(0x80, "x"), "The relay continued a message it never started."},
        {"message inside another", wire_frame(0x01, "{") + wire_frame(0x81, "{}"),
         "The relay started a message inside another."},
        {"text not UTF-8", wire_frame(0x81, "\"\xc3\""), "The relay sent a text message that is not UTF-8."},
        {"close of one byte", wire_frame(0x88, "\x03"), "The relay sent a malformed close frame."},
        {"too big in pieces", wire_frame(0x02, too_big) + wire_frame(0x80, too_big),
         "The relay sent a message that is too big."},
    };
    for (const auto& c : cases) {
        RawRelay relay([](const std::string& key) { return upgrade_head(encoding::websocket::accept_for_key(key)); },
                       c.frames);
        EngineRun run;
        run.start(settings_for({relay.url()}));
        run.until("Log Connected. Registering…");
        Lines expected{"Log Socket error: " + c.message};
        expected.insert(expected.end(), reconnecting.begin(), reconnecting.end());
        expected.push_back("State connecting");
        EXPECT_EQ(run.take(expected.size()), expected) << c.name;
    }
}

// The upgrade's answer, then a ping, the registration's answer and a wake,
// all in one write.
std::string answer_and_frames(const std::string& key) {
    return upgrade_head(encoding::websocket::accept_for_key(key)) + wire_frame(0x89, "hello") +
           short_text_frame(port_message(true)) + short_text_frame(R"({"type":"wake"})");
}

TEST(RelayWebSocket, FramesInTheSameReadAsTheAnswerAreKept) {
    RawRelay relay(answer_and_frames);
    EngineRun run;
    run.start(settings_for({relay.url()}));
    run.until("Log Tunnel is live on public port 4000.");
    EXPECT_EQ(run.next(), "Wake");
}

// The reader starts at once and finds these frames already read: they must
// still come after the session's start. Handled first, the relay's answer
// came out before "Connected. Registering…" and the pong for its ping went
// out before the registration.
TEST(RelayWebSocket, FramesInTheSameReadAsTheAnswerWaitForTheRegistration) {
    RawRelay relay(answer_and_frames);
    EngineRun run;
    run.start(settings_for({relay.url()}));
    EXPECT_EQ(run.until("Log Tunnel is live on public port 4000."),
              (Lines{"State connecting", "Log Connecting to " + relay.url() + "…", "Log Connected. Registering…",
                     "State online", "Online 4000 none", "Rank none", "VoicePort none"}));
    EXPECT_EQ(run.next(), "Wake");
    const auto first = relay.first_frame_start();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(static_cast<unsigned char>(first[0]), 0x81) << "the agent's first frame is not its registration (text)";
}

}  // namespace
}  // namespace lumenrift::engine_test

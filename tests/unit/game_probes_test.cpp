// The probes of a tunnel's local game server against small stand-ins that
// answer each way a real one (or something else) may: the real Minecraft
// servers are met in the end-to-end tests.

#include "diagnose/game_probes.hpp"
#include "support/under_wine.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <string>

namespace lumenrift::diagnose {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using namespace std::chrono_literals;

const auto loopback = asio::ip::make_address("127.0.0.1");

template <class T>
T run_probe(asio::io_context& context, asio::awaitable<T> probe) {
    std::optional<T> result;
    asio::co_spawn(context, std::move(probe), [&](std::exception_ptr fault, T value) {
        // Thrown from inside a handler, the exception leaves through run_one and reaches the test
        // that called run_probe.
        if (fault) std::rethrow_exception(fault);
        result = std::move(value);
    });
    while (!result) context.run_one();
    return std::move(*result);
}

// A TCP port on 127.0.0.1 whose one connection is handed to `serve`.
struct TcpStandIn {
    using Serve = std::function<asio::awaitable<void>(tcp::socket&)>;
    TcpStandIn(asio::io_context& context, Serve serve) : acceptor(context, {loopback, 0}) {
        asio::co_spawn(
            context,
            [this, serve = std::move(serve)]() -> asio::awaitable<void> {
                // Stored in the member rather than a local so that the connection outlives serve.
                // The server that says nothing returns from serve at once, and the probe must
                // still see an open connection.
                socket = co_await acceptor.async_accept(asio::use_awaitable);
                co_await serve(*socket);
            },
            asio::detached);
    }
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
    tcp::acceptor acceptor;
    std::optional<tcp::socket> socket;  // kept open until the stand-in goes
};

// Binds a port to learn a free number and releases it on return, so a later connection finds no
// listener there.
std::uint16_t closed_tcp_port(asio::io_context& context) {
    tcp::acceptor taken(context, {loopback, 0});
    return taken.local_endpoint().port();
}

// Lays out the packet as total length, packet id 0, text length, text. Lengths are variable-size
// integers that take one byte up to 127, so the JSON may have at most 125 characters. The 60 used
// below give a text length of 60, a body of 62 and 63 bytes in all.
std::string short_java_answer(const std::string& json) {
    // Short enough for one-byte lengths.
    const std::string body = std::string(1, '\0') + static_cast<char>(json.size()) + json;
    return static_cast<char>(body.size()) + body;
}

TEST(GameProbes, JavaPingTellsTheServerFromWhatElseMayAnswer) {
    asio::io_context context;
    std::string asked;
    TcpStandIn java(context, [&](tcp::socket& socket) -> asio::awaitable<void> {
        // The handshake and the status request, then the answer in two pieces.
        const auto request = java_status_request("127.0.0.1", 0);
        // The request built with port 0 serves for its length alone: the port takes two bytes
        // whatever its value, so the real request is equally long.
        asked.resize(request.size());
        co_await asio::async_read(socket, asio::buffer(asked), asio::use_awaitable);
        const auto answer = short_java_answer(R"({"version":{"name":"1.21.4"},"players":{"max":8,"online":1}})");
        // Ends two characters into the JSON, after both lengths and the packet id, so the probe
        // cannot count on one read giving a whole answer.
        co_await asio::async_write(socket, asio::buffer(answer.substr(0, 5)), asio::use_awaitable);
        co_await asio::async_write(socket, asio::buffer(answer.substr(5)), asio::use_awaitable);
    });
    const auto ping = run_probe(context, ping_java({loopback, java.port()}, 5s));
    EXPECT_EQ(ping.outcome.kind, ProbeOutcome::answered);
    ASSERT_TRUE(ping.status);
    EXPECT_EQ(ping.status->version, "1.21.4");
    EXPECT_EQ(ping.status->online, 1);
    EXPECT_EQ(ping.status->max, 8);
    // Compares the bytes received with a request for the real port, which shows that the handshake
    // carries the address and port given to the probe.
    EXPECT_EQ(asked, java_status_request("127.0.0.1", java.port())) << "it names the address it connected to";

    struct Case {
        std::string what;
        std::function<asio::awaitable<void>(tcp::socket&)> serve;  // empty: nothing listens
        ProbeOutcome::Kind kind;
        std::string detail;
    };
    const Case cases[] = {
        {"nothing listens", {}, ProbeOutcome::refused, ""},
        {"a web server",
         [](tcp::socket& socket) -> asio::awaitable<void> {
             // Sends without reading the request, as the probe has to judge by the reply. Taken as
             // a packet length, the first letter "H" would be 72.
             co_await asio::async_write(socket, asio::buffer(std::string("HTTP/1.1 400 Bad Request\r\n\r\n")),
                                        asio::use_awaitable);
         },
         ProbeOutcome::other, "it answered like a web server (HTTP)"},
        {"a server that hangs up", [](tcp::socket& socket) -> asio::awaitable<void> {
             // Needs an explicit close, since returning from serve leaves the connection open.
             socket.close();
             co_return;
         },
         ProbeOutcome::other, "it closed the connection without answering"},
        {"a server that says nothing", [](tcp::socket&) -> asio::awaitable<void> { co_return; }, ProbeOutcome::silent,
         "it accepted the connection but did not answer"},
    };
    for (const auto& c : cases) {
        std::optional<TcpStandIn> stand_in;
        if (c.serve) stand_in.emplace(context, c.serve);
        const std::uint16_t port = stand_in ? stand_in->port() : closed_tcp_port(context);
        // The silent server is given up on when this limit runs out, so it is kept short; the
        // successful ping above has 5 s to spare.
        const auto ping = run_probe(context, ping_java({loopback, port}, 300ms));
        EXPECT_EQ(ping.outcome.kind, c.kind) << c.what;
        EXPECT_EQ(ping.outcome.detail, c.detail) << c.what;
        EXPECT_FALSE(ping.status) << c.what;
    }
}

TEST(GameProbes, TcpProbeTellsAListenerFromAClosedPort) {
    asio::io_context context;
    // Accepting is all this listener does: the TCP probe counts an established connection as
    // answered and needs no bytes back.
    TcpStandIn listening(context, [](tcp::socket&) -> asio::awaitable<void> { co_return; });
    EXPECT_EQ(run_probe(context, probe_tcp_listener({loopback, listening.port()}, 2s)).kind, ProbeOutcome::answered);
    EXPECT_EQ(run_probe(context, probe_tcp_listener({loopback, closed_tcp_port(context)}, 2s)).kind,
              ProbeOutcome::refused);
}

std::vector<std::uint8_t> pong_of(const std::string& text) {
    // Builds an unconnected pong: the id, 16 zero bytes for time and server id, the 16-byte
    // marker, a two-byte length with the high byte first, and the text. The marker is copied from
    // a real ping, where it follows one id byte and eight of time, hence offsets 9 to 25. The high
    // length byte is fixed at 0, so the text must stay under 256 bytes; the 48 characters used
    // below give 0 and 48.
    std::vector<std::uint8_t> pong{0x1C};
    pong.insert(pong.end(), 16, 0);
    const auto ping = bedrock_ping(0, 0);
    pong.insert(pong.end(), ping.begin() + 9, ping.begin() + 25);
    pong.push_back(0);
    pong.push_back(static_cast<std::uint8_t>(text.size()));
    pong.insert(pong.end(), text.begin(), text.end());
    return pong;
}

// A UDP port on 127.0.0.1 that answers the `n`th datagram it gets with `answer(n)`
// (nothing when it gives nothing).
struct UdpStandIn {
    using Answer = std::function<std::vector<std::uint8_t>(int n)>;
    UdpStandIn(asio::io_context& context, Answer answer) : socket(context, {loopback, 0}) {
        asio::co_spawn(
            context,
            [this, answer = std::move(answer)]() -> asio::awaitable<void> {
                std::array<std::uint8_t, 1500> datagram{};
                udp::endpoint from;
                // Has no exit of its own: closing the socket makes the pending receive throw,
                // which ends the coroutine, and detached drops the exception.
                for (int n = 1;; ++n) {
                    const auto size = co_await socket.async_receive_from(asio::buffer(datagram), from, asio::use_awaitable);
                    // Recorded before the answer is chosen, so pings left without a reply count
                    // too. The copy is needed because the next receive reuses the buffer.
                    pings.emplace_back(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(size));
                    const auto reply = answer(n);
                    if (!reply.empty()) co_await socket.async_send_to(asio::buffer(reply), from, asio::use_awaitable);
                }
            },
            asio::detached);
    }
    std::uint16_t port() const { return socket.local_endpoint().port(); }
    udp::socket socket;
    std::vector<std::vector<std::uint8_t>> pings;
};

TEST(GameProbes, BedrockPingIsSentAgainUntilAPongComes) {
    asio::io_context context;
    // The first ping is lost.
    UdpStandIn server(context, [](int n) {
        return n < 2 ? std::vector<std::uint8_t>{} : pong_of("MCPE;Stand-in;766;1.21.50;0;10;1;World;Survival;");
    });
    const auto ping = run_probe(context, ping_bedrock({loopback, server.port()}, 5s, 50ms));
    EXPECT_EQ(ping.outcome.kind, ProbeOutcome::answered);
    ASSERT_TRUE(ping.status);
    EXPECT_EQ(ping.status->motd, "Stand-in");
    // A lower bound, because a slow machine may send another ping before the pong is handled.
    ASSERT_GE(server.pings.size(), 2u);
    // One id byte, eight of time, the 16-byte marker and eight of client id.
    EXPECT_EQ(server.pings[0].size(), 33u);
    EXPECT_EQ(server.pings[0][0], 0x01) << "an unconnected ping";
}

// Nothing of a probe runs on once it has answered: the command waits for
// its context to run out of work. The stand-in holds the thread before it
// answers, so that the next ping is due as the pong comes.
TEST(GameProbes, ABedrockPingLeavesNothingRunningOnceAnswered) {
    // Repeated because the outcome hangs on timing: one lucky round could miss work left behind.
    for (int round = 0; round < 5; ++round) {
        asio::io_context context;
        auto server = std::make_unique<UdpStandIn>(context, [](int n) {
            if (n < 3) return std::vector<std::uint8_t>{};
            // Blocks the one thread for 20 ms while pings are due every 1 ms, so the repeat timer
            // has already expired when the pong is read.
            std::this_thread::sleep_for(20ms);
            return pong_of("MCPE;Stand-in;766;1.21.50;0;10;1;World;Survival;");
        });
        const auto ping = run_probe(context, ping_bedrock({loopback, server->port()}, 5s, 1ms));
        ASSERT_EQ(ping.outcome.kind, ProbeOutcome::answered);
        server->socket.close();
        // Returns early once no work is left, which marks the context stopped. If the 2 s run out
        // with work pending, it is not stopped and the check fails.
        context.run_for(2s);
        ASSERT_TRUE(context.stopped()) << "round " << round << ": the probe left work behind";
    }
}

TEST(GameProbes, BedrockPingTellsSilenceNoServerAndSomethingElse) {
    asio::io_context context;
    UdpStandIn silent(context, [](int) { return std::vector<std::uint8_t>{}; });
    UdpStandIn chatty(context, [](int) { return std::vector<std::uint8_t>{'h', 'i'}; });
    std::uint16_t closed = 0;
    {
        udp::socket taken(context, {loopback, 0});
        closed = taken.local_endpoint().port();
    }
    struct Case {
        std::string what;
        std::uint16_t port;
        ProbeOutcome::Kind kind;
    };
    const Case cases[] = {
        {"a port that never answers", silent.port(), ProbeOutcome::silent},
        {"a port that answers something else", chatty.port(), ProbeOutcome::other},
        // Wine does not pass on the system's word that the port is closed.
        {"a closed port", closed, testing::under_wine() ? ProbeOutcome::silent : ProbeOutcome::refused},
    };
    for (const auto& c : cases) {
        const auto ping = run_probe(context, ping_bedrock({loopback, c.port}, 300ms, 100ms));
        EXPECT_EQ(ping.outcome.kind, c.kind) << c.what;
        EXPECT_FALSE(ping.status) << c.what;
    }
    // Pings 100 ms apart within 300 ms allow about three, so asking for two leaves room for a slow
    // run.
    EXPECT_GE(silent.pings.size(), 2u) << "pinged again while waiting";
}

}  // namespace
}  // namespace lumenrift::diagnose

/*
 * Checks the delivery of a pasted sign-in address to a listener on the local machine.
 * deliver_pasted_address sends one GET request and reads just enough of the reply to judge its
 * status; an empty result means success, otherwise it holds the message for the user. A scripted
 * server plays each kind of reply and records the request, and a last test covers a port where
 * nobody listens.
 */
#include "share/paste_delivery.hpp"

#include "support/scripted_http_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumenrift::share {
namespace {

using testing::ScriptedHttpServer;

// Both texts are compared word for word with what deliver_pasted_address returns.
const std::string no_longer_waiting = "The sign-in is no longer waiting. Start the sign-in again and use the new link.";
const std::string not_accepted = "The sign-in did not accept that address.";

// Short enough that a silent listener costs the test little.
const PasteTimings quick{std::chrono::milliseconds(2000), std::chrono::milliseconds(300)};

TEST(PasteDelivery, SendsTheRequestAndReadsTheStatus) {
    struct Case {
        const char* what;
        std::optional<std::string> reply;  // nothing: take the request and stay silent
        std::optional<std::string> expected;
    };
    // Twelve bytes decide: "HTTP/1.1 200" is exactly that long and is enough, while "HTTP/1.1 20"
    // has eleven and counts as no answer. With two spaces, the first twelve bytes are "HTTP/1.0
    // 20", a complete but unexpected shape, so the address is reported as not accepted.
    const Case cases[] = {
        {"accepted", ScriptedHttpServer::reply_with(200, "<p>page</p>"), std::nullopt},
        {"exactly twelve bytes", std::string("HTTP/1.1 200"), std::nullopt},
        {"refused", ScriptedHttpServer::reply_with(404, ""), not_accepted},
        {"another status", ScriptedHttpServer::reply_with(500, "x"), not_accepted},
        {"a status line of another shape", std::string("HTTP/1.0  200 OK\r\n\r\n"), not_accepted},
        {"closed without an answer", std::string(), no_longer_waiting},
        {"closed within the status line", std::string("HTTP/1.1 20"), no_longer_waiting},
        {"silent", std::nullopt, no_longer_waiting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new listener for each row, so its request list holds this delivery alone.
        ScriptedHttpServer listener(c.reply);
        EXPECT_EQ(deliver_pasted_address("/?code=AbC&state=x", listener.port(), quick), c.expected);
        const auto requests = listener.requests();
        ASSERT_EQ(requests.size(), 1u);
        // Compared byte for byte: the Host line has to carry the port, and the request ends with
        // an empty line.
        EXPECT_EQ(requests[0], "GET /?code=AbC&state=x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(listener.port()) +
                                   "\r\nConnection: close\r\n\r\n");
    }
}

TEST(PasteDelivery, NobodyListening) {
    boost::asio::io_context context;
    // Binding port 0 yields a free port number; once the acceptor is closed nothing listens there
    // and the connection is refused.
    boost::asio::ip::tcp::acceptor taken(context, {boost::asio::ip::address_v4::loopback(), 0});
    const auto port = taken.local_endpoint().port();
    taken.close();
    EXPECT_EQ(deliver_pasted_address("/?code=AbC", port, quick), no_longer_waiting);
}

}  // namespace
}  // namespace lumenrift::share

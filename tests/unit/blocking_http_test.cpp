/*
 * Checks blocking requests and bare connection attempts, mostly against scripted local servers. A
 * cancel is followed through its stages: it ends a request already waiting on another thread, then
 * makes later calls with the same owner fail before they connect, while a different owner still
 * gets its answer. The address lookup is checked on a listening port and on a closed one.
 */
#include "http/blocking_http.hpp"
#include "support/closed_port.hpp"
#include "support/scripted_http_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace lumenrift::http {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedHttpServer;

HttpRequestSpec get_of(const std::string& base_url) {
    HttpRequestSpec request;
    request.method = "GET";
    request.url = base_url + "/api/app/config";
    return request;
}

// The request holds a copy of `cancel`, yet the test cancels through the original, so it relies on
// copies sharing one state.
HttpRequestSpec get_of(const std::string& base_url, const RequestCancel& cancel) {
    auto request = get_of(base_url);
    request.cancel = cancel;
    return request;
}

// One owner's cancel ends its request in flight and refuses its later ones;
// another owner's requests go on.
TEST(BlockingHttp, ACancelEndsItsOwnersRequestsAndNoOneElses) {
    const RequestCancel owner;
    // Silent: without the cancel the request would wait out its 40 s.
    ScriptedHttpServer silent(std::nullopt);
    // Written by the waiting thread and read only after the join, which makes the plain optional
    // enough. Empty means the call never returned, as opposed to returning a failure.
    std::optional<Result<HttpAnswer>> waited;
    std::thread waiting([&] { waited = perform(get_of(silent.base_url(), owner)); });
    while (silent.connections() == 0) std::this_thread::sleep_for(5ms);
    // The loop above has seen the connection accepted, so this cancel meets a request in flight
    // rather than one refused at the start.
    owner.cancel();
    waiting.join();
    ASSERT_TRUE(waited);
    ASSERT_FALSE(*waited);
    EXPECT_EQ(waited->error(), "Request to " + silent.base_url() + "/api/app/config failed: cancelled.");

    ScriptedHttpServer answering(ScriptedHttpServer::reply_with(200, "{}"));
    const auto refused = perform(get_of(answering.base_url(), owner));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("cancelled"), std::string::npos) << refused.error();
    EXPECT_EQ(answering.connections(), 0) << "nothing is sent once cancelled";
    const auto port = answering.base_url().substr(answering.base_url().rfind(':') + 1);
    const auto not_connected = connected_address("127.0.0.1", port, 5s, owner);
    ASSERT_FALSE(not_connected);
    EXPECT_NE(not_connected.error().find("cancelled"), std::string::npos) << not_connected.error();
    EXPECT_EQ(answering.connections(), 0);

    const RequestCancel other;
    const auto answered = perform(get_of(answering.base_url(), other));
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered->status, 200u);
    EXPECT_EQ(answered->body, "{}");
}

// A relay's name looked up within a limit: the address the connection
// reached, or why there was none.
TEST(BlockingHttp, TheAddressAConnectionReachedComesBackWithItsName) {
    ScriptedHttpServer server(ScriptedHttpServer::reply_with(200, "ok"));
    const auto port = server.base_url().substr(server.base_url().rfind(':') + 1);
    const auto reached = connected_address("localhost", port, 5s);
    ASSERT_TRUE(reached) << reached.error();
    EXPECT_EQ(*reached, "127.0.0.1") << "the one of localhost's addresses that listens";
    // Holds both when the server recorded no request and when it recorded an empty one for a
    // connection that closed without sending.
    for (const auto& request : server.requests()) EXPECT_EQ(request, "") << "nothing is sent";

    const testing::ClosedPort closed;
    const auto refused = connected_address("127.0.0.1", std::to_string(closed.port()), 5s);
    ASSERT_FALSE(refused);
    // Leaving out the first letter lets the check match "Connect" and "connect" alike.
    EXPECT_NE(refused.error().find("onnect"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace lumenrift::http

/*
 * Runs blocking requests and address lookups against scripted servers on this machine. Cancelling
 * is state shared by the whole process: it ends the request in flight and refuses later ones until
 * allow_requests is called, so a test that cancels must also undo it. The servers' connection
 * counts show whether a request got out.
 */
#include "http/blocking_http.hpp"
#include "support/scripted_http_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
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

// Requests are allowed again however the test ends.
struct AllowAtEnd {
    ~AllowAtEnd() { allow_requests(); }
};

TEST(BlockingHttp, ACancelEndsTheRequestInFlightAndRefusesLaterOnesUntilAllowed) {
    // Declared first and so destroyed last. A failed ASSERT returns from the test early, and
    // without this guard later tests in the process would be refused too.
    const AllowAtEnd allow_at_end;
    // Silent: without the cancel the request would wait out its 40 s.
    ScriptedHttpServer silent(std::nullopt);
    std::optional<Result<HttpAnswer>> waited;
    // `waited` is written on this thread and read only after join, which orders the two without a
    // lock.
    std::thread waiting([&] { waited = perform(get_of(silent.base_url())); });
    while (silent.connections() == 0) std::this_thread::sleep_for(5ms);
    // Sent only once the server has seen a connection; any earlier, the test could meet the
    // refusal of new requests instead of the end of a running one.
    cancel_requests();
    waiting.join();
    ASSERT_TRUE(waited);
    ASSERT_FALSE(*waited);
    EXPECT_EQ(waited->error(), "Request to " + silent.base_url() + "/api/app/config failed: cancelled.");

    ScriptedHttpServer answering(ScriptedHttpServer::reply_with(200, "{}"));
    const auto refused = perform(get_of(answering.base_url()));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("cancelled"), std::string::npos) << refused.error();
    EXPECT_EQ(answering.connections(), 0) << "nothing is sent once cancelled";

    allow_requests();
    const auto answered = perform(get_of(answering.base_url()));
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered->status, 200u);
    EXPECT_EQ(answered->body, "{}");
}

// A relay's name looked up within a limit: the address the connection
// reached, or why there was none.
TEST(BlockingHttp, TheAddressAConnectionReachedComesBackWithItsName) {
    ScriptedHttpServer server(ScriptedHttpServer::reply_with(200, "ok"));
    // The port follows the last colon; a search from the front would stop at the one after "http".
    const auto port = server.base_url().substr(server.base_url().rfind(':') + 1);
    const auto reached = connected_address("localhost", port, 5s);
    ASSERT_TRUE(reached) << reached.error();
    EXPECT_EQ(*reached, "127.0.0.1") << "the one of localhost's addresses that listens";
    for (const auto& request : server.requests()) EXPECT_EQ(request, "") << "nothing is sent";

    std::string closed;
    {
        // The server goes at the end of this scope, which leaves the number of a port where
        // nothing listens.
        ScriptedHttpServer gone(ScriptedHttpServer::reply_with(200, "ok"));
        closed = gone.base_url().substr(gone.base_url().rfind(':') + 1);
    }
    const auto refused = connected_address("localhost", closed, 5s);
    ASSERT_FALSE(refused);
    // Leaving out the first letter matches "Connect" and "connect" alike.
    EXPECT_NE(refused.error().find("onnect"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace lumenrift::http

/*
 * Exercises the blocking and the awaitable account request against a scripted server on 127.0.0.1.
 * The blocking tests check how a reply's status and body become a response, and that silence or a
 * failed connection gives an empty result. The last test runs two coroutines on one io_context
 * thread, with the request handed a separate pool, and uses a tick counter to show that the thread
 * stayed free during the wait.
 */
#include "account/account_request.hpp"
#include "support/scripted_http_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace lumenrift::account {
namespace {

using testing::ScriptedHttpServer;

TEST(AccountRequest, EveryAnswerComesBackWithItsStatus) {
    struct Case {
        std::string reply;
        std::uint16_t status;
        bool ok;
        std::string body;
    };
    // The status decides `ok`: 200 and 299 give true, while 302, 401 and 500 give false. The 401
    // keeps its JSON body, but the 302 is expected to yield "{}" although its body is valid JSON,
    // as is the 500 with HTML.
    const Case cases[] = {
        {ScriptedHttpServer::reply_with(200, R"({"session":"s"})"), 200, true, R"({"session":"s"})"},
        {ScriptedHttpServer::reply_with(401, R"({"error":"no"})"), 401, false, R"({"error":"no"})"},
        {ScriptedHttpServer::reply_with(500, "<html/>"), 500, false, "{}"},
        {ScriptedHttpServer::reply_with(302, R"({"looks":"like json"})", "location: /x\r\n"), 302, false, "{}"},
        {ScriptedHttpServer::reply_with(299, "[1]"), 299, true, "[1]"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh server, so request 0 below belongs to this case alone.
        ScriptedHttpServer server(c.reply);
        const auto response = account_request_blocking(server.base_url(), "GET", "/api/app/status", std::string("tok"),
                                                        std::nullopt);
        ASSERT_TRUE(response) << c.reply;
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->ok, c.ok);
        EXPECT_EQ(boost::json::serialize(response->body), c.body);
        const std::string sent = server.requests().at(0);
        EXPECT_NE(sent.find("content-type: application/json\r\n"), std::string::npos) << sent;
        EXPECT_NE(sent.find("authorization: Bearer tok\r\n"), std::string::npos) << sent;
        EXPECT_EQ(sent.find("lumenrift-agent/"), std::string::npos) << "no user agent of its own";
    }
}

TEST(AccountRequest, NoAnswerIsNothing) {
    // With no reply scripted, the connection is accepted and left silent, so only the 300 ms
    // limits end this request.
    ScriptedHttpServer silent(std::nullopt);
    EXPECT_FALSE(account_request_blocking(silent.base_url(), "POST", "/api/app/exchange", std::nullopt,
                                          boost::json::value(boost::json::object{{"code", "c"}}),
                                          AccountLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(300)}));
    // Here the failure comes from connecting, not from waiting: the test counts on nothing
    // listening on port 1.
    EXPECT_FALSE(account_request_blocking("http://127.0.0.1:1", "GET", "/api/app/config", std::nullopt, std::nullopt));
}

TEST(AccountRequest, AsynchronousCallersWaitWithoutBlockingTheirThread) {
    // A server that never answers keeps the request busy until its limit.
    ScriptedHttpServer server(std::nullopt);
    boost::asio::io_context context;
    boost::asio::thread_pool pool(1);
    std::optional<AccountResponse> response;
    // A default thread id stands for no thread, so a coroutine that never resumed would fail the
    // comparison below.
    std::thread::id request_thread, resumed_thread;
    // The counter and `done` need no lock, because both coroutines run on the thread that calls
    // `context.run()`.
    int ticks_while_waiting = 0;
    bool done = false;

    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            response = co_await account_request(pool, {}, server.base_url(), "GET", "/api/app/config", std::nullopt,
                                                 std::nullopt,
                                                 AccountLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
            resumed_thread = std::this_thread::get_id();
            done = true;
        },
        boost::asio::detached);
    // A second task on the same single-threaded context keeps running meanwhile.
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            boost::asio::steady_timer timer(context);
            // `done` is the only way out of this loop, so `context.run()` cannot return before the
            // request's coroutine has resumed.
            while (!done) {
                ++ticks_while_waiting;
                timer.expires_after(std::chrono::milliseconds(1));
                co_await timer.async_wait(boost::asio::use_awaitable);
            }
        },
        boost::asio::detached);
    request_thread = std::this_thread::get_id();
    context.run();
    // Waits for the pool's thread to finish before the locals the request refers to are destroyed.
    pool.join();

    EXPECT_TRUE(done);
    EXPECT_FALSE(response) << "no answer arrived";
    EXPECT_EQ(resumed_thread, request_thread) << "the caller resumes on its own executor";
    // Had the request blocked the context's only thread, the other task would
    // have ticked once before it and never during it.
    EXPECT_GT(ticks_while_waiting, 1);
}

}  // namespace
}  // namespace lumenrift::account

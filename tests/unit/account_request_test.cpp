#include "account/account_request.hpp"
#include "support/scripted_http_server.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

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
    const Case cases[] = {
        {ScriptedHttpServer::reply_with(200, R"({"session":"s"})"), 200, true, R"({"session":"s"})"},
        {ScriptedHttpServer::reply_with(401, R"({"error":"no"})"), 401, false, R"({"error":"no"})"},
        {ScriptedHttpServer::reply_with(500, "<html/>"), 500, false, "{}"},
        {ScriptedHttpServer::reply_with(302, R"({"looks":"like json"})", "location: /x\r\n"), 302, false, "{}"},
        {ScriptedHttpServer::reply_with(299, "[1]"), 299, true, "[1]"},
    };
    for (const auto& c : cases) {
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
    ScriptedHttpServer silent(std::nullopt);
    EXPECT_FALSE(account_request_blocking(silent.base_url(), "POST", "/api/app/exchange", std::nullopt,
                                          boost::json::value(boost::json::object{{"code", "c"}}),
                                          AccountLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(300)}));
    EXPECT_FALSE(account_request_blocking("http://127.0.0.1:1", "GET", "/api/app/config", std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace lumenrift::account

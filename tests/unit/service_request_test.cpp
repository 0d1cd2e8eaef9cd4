/*
 * Covers how an answer from the service becomes a ServiceResult: first by feeding ready-made
 * outcomes to classify_service_answer, then by running service_request against a scripted HTTP
 * server. Results go through describe, which turns a value, a refusal or a message into one string
 * to compare. The fixture replaces the current settings so that requests reach the scripted
 * server, so point_at has to run before service_request.
 */
#include "cloud/service_request.hpp"
#include "settings/settings.hpp"
#include "support/scripted_http_server.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace lumenrift::cloud {
namespace {

using testing::ScriptedHttpServer;

// The prefix keeps the alternatives apart, so a JSON value can't pass for a message with the same
// text. A further kind of error would make the last std::get throw instead of being misread.
std::string describe(const ServiceResult& result) {
    if (const auto* value = std::get_if<boost::json::value>(&result)) return "value " + boost::json::serialize(*value);
    const auto& error = std::get<ServiceError>(result);
    if (std::holds_alternative<service_error::Unauthorized>(error)) return "unauthorized";
    return "message " + std::get<service_error::Message>(error).text;
}

http::HttpAnswer answer(unsigned status, std::string body, std::optional<std::string> body_failure = std::nullopt) {
    return http::HttpAnswer{status, std::move(body), std::move(body_failure)};
}

TEST(ServiceAnswer, ClassifiedByStatusAndBody) {
    struct Case {
        Result<http::HttpAnswer> outcome;
        std::string expected;
    };
    // The body decides for the 302s: one with JSON is a value, one with HTML is not. Among the
    // failing statuses, an error member that is a string is passed on even when empty, while a
    // number, an array or HTML falls back to the status. A body that was cut off gives way to the
    // status for the 500, but for the 200 its failure becomes the message.
    const Case cases[] = {
        {answer(200, R"({"code":"A"})"), R"(value {"code":"A"})"},
        {answer(200, "null"), "value null"},
        {answer(200, " [1,2] \n"), "value [1,2]"},
        {answer(204, ""), "message The service did not answer as expected."},
        {answer(302, "<html>moved</html>"), "message The service did not answer as expected."},
        {answer(302, R"({"moved":true})"), R"(value {"moved":true})"},
        {answer(200, "{\"a\":1} trailing"), "message The service did not answer as expected."},
        {answer(401, R"({"error":"no"})"), "unauthorized"},
        {answer(500, R"({"error":"Maintenance"})"), "message Maintenance"},
        {answer(503, R"({"error":""})"), "message "},
        {answer(500, "<html>oops</html>"), "message The service answered 500."},
        {answer(404, R"({"error":5})"), "message The service answered 404."},
        {answer(400, R"(["error"])"), "message The service answered 400."},
        {answer(500, R"({"error":"Maint)", "cut off"), "message The service answered 500."},
        {answer(200, R"({"a":)", "Reading the answer failed"), "message Reading the answer failed"},
        {fail("Request to http://x failed: Connection refused"), "message Request to http://x failed: Connection refused"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(classify_service_answer(c.outcome)), c.expected);
}

// Settings are shared by the whole process, so TearDown puts the old ones back even after a failed
// assertion, and later tests don't inherit the address of a dead server.
class ServiceRequest : public ::testing::Test {
protected:
    void point_at(const ScriptedHttpServer& server) {
        // Call this once per test: a second call would save the first server's settings, and
        // TearDown would then restore those.
        saved_ = settings::current();
        auto changed = saved_;
        changed.service_base_url = server.base_url();
        settings::replace_current(changed);
    }
    void TearDown() override { settings::replace_current(saved_); }

private:
    // Filled at construction so that TearDown has real settings to restore even if point_at never
    // ran.
    settings::Settings saved_ = settings::current();
};

TEST_F(ServiceRequest, SendsTheHeadersAndBodyAsked) {
    ScriptedHttpServer server(ScriptedHttpServer::reply_with(200, R"({"ok":true})"));
    point_at(server);
    const auto result = service_request("POST", "/api/agent/claim/poll?x=1", std::string("key-1"),
                                        boost::json::value(boost::json::object{{"secret", "s"}, {"a", 1}}));
    EXPECT_EQ(describe(result), R"(value {"ok":true})");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& sent = requests[0];
    EXPECT_TRUE(sent.starts_with("POST /api/agent/claim/poll?x=1 HTTP/1.1\r\n")) << sent;
    EXPECT_NE(sent.find("User-Agent: lumenrift-agent/2.0.0\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("authorization: Bearer key-1\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("content-type: application/json\r\n"), std::string::npos) << sent;
    // The object keeps its members in the order they were added, so secret comes before a. The
    // blank line in front shows that the body follows the headers directly.
    EXPECT_TRUE(sent.ends_with("\r\n\r\n{\"secret\":\"s\",\"a\":1}")) << sent;
}

TEST_F(ServiceRequest, NoKeyNoBodyMeansNoSuchHeaders) {
    ScriptedHttpServer server(ScriptedHttpServer::reply_with(401, ""));
    point_at(server);
    EXPECT_EQ(describe(service_request("GET", "/api/agent/sync?revision=&version=2.0.0", std::nullopt, std::nullopt)),
              "unauthorized");
    const std::string sent = server.requests().at(0);
    // The first letter is left out so that the search finds the header name with either a capital
    // or a small one.
    EXPECT_EQ(sent.find("uthorization"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("ontent-type"), std::string::npos) << sent;
}

TEST_F(ServiceRequest, RedirectsAreNotFollowed) {
    // A followed redirect would go to port 1, not back to this server. The message checked below
    // is therefore what would reveal it, while the count of one rules out a repeated request.
    ScriptedHttpServer server(ScriptedHttpServer::reply_with(302, "", "location: http://127.0.0.1:1/elsewhere\r\n"));
    point_at(server);
    EXPECT_EQ(describe(service_request("GET", "/x", std::nullopt, std::nullopt)),
              "message The service did not answer as expected.");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ServiceRequest, SilentServerFailsAtTheLimitNamingTheAddress) {
    // Without a scripted reply the server stays silent, so only the limits passed below can end
    // the request. They are cut to 300 ms to keep the test short.
    ScriptedHttpServer server(std::nullopt);
    point_at(server);
    const auto result = service_request("GET", "/api/agent/sync", std::nullopt, std::nullopt,
                                        ServiceLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
    const std::string text = describe(result);
    EXPECT_TRUE(text.starts_with("message ")) << text;
    EXPECT_NE(text.find(server.base_url() + "/api/agent/sync"), std::string::npos) << text;
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
}

TEST_F(ServiceRequest, OversizedAnswerIsRefused) {
    // Spaces between brackets are valid JSON, so 17 MiB of them can only be refused for their
    // size, not for failing to parse.
    ScriptedHttpServer server(ScriptedHttpServer::reply_with(200, "[" + std::string(17 * 1024 * 1024, ' ') + "]"));
    point_at(server);
    const std::string text = describe(service_request("GET", "/big", std::nullopt, std::nullopt));
    // Only the first 200 characters are printed, since an answer wrongly accepted could otherwise
    // flood the test log.
    EXPECT_TRUE(text.starts_with("message ")) << text.substr(0, 200);
    EXPECT_NE(text.find("too large"), std::string::npos) << text.substr(0, 200);
}

}  // namespace
}  // namespace lumenrift::cloud

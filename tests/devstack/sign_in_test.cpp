/*
 * Drives the devstack's sign-in over HTTP from start to sign-out. A start request carries a
 * challenge and a loopback port and is answered with a redirect that holds a code; exchanging that
 * code with the verifier behind the challenge gives a session, which then goes along with status
 * and sign-out calls. The small helpers build or follow those requests, and the tests steer the
 * service's answers through its /dev/ paths. Each test makes its own service, so sessions and
 * switches don't carry over. A code must be redeemed at the first attempt, because a refused
 * exchange uses it up too.
 */
#include "service_fixture.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace lumenrift::devstack {
namespace {

using testing::get;
using testing::HttpCall;
using testing::form_post;
using testing::post;

// The example of RFC 7636 appendix B: this verifier has this S256 challenge.
constexpr const char* verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr const char* challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
// Well formed as a verifier, with 44 characters where the RFC allows 43 to 128, so a refusal comes
// from the mismatch with the challenge and not from its shape.
constexpr const char* other_verifier = "Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6";

// Both values go into the query unescaped, which lets a test send malformed ones as they are. The
// default port is the one sign_in_code expects in its pattern, so the two must change together.
std::string start_target(const std::string& port = "50123", const std::string& challenge_text = challenge) {
    return "/api/auth/discord/start?app=1&challenge=" + challenge_text + "&port=" + port;
}

// Follows the sign-in start as the browser would and returns the code the
// app's listener receives; fails the test when there is none.
std::string sign_in_code(const RunningService& service) {
    // Needs a service that approves by itself: without that the start is answered with the consent
    // page and status 200, and there is no redirect to read.
    const auto reply = service.call(get(start_target()));
    EXPECT_EQ(reply.status, 302u);
    std::smatch match;
    // The match holds iterators into this string, so it must be a named object that lives until
    // the code is copied out.
    const std::string location = reply.header("location");
    // The whole location has to match, so an added parameter fails too. Group 1 is the code: 43
    // characters of the URL-safe base64 alphabet.
    if (!std::regex_match(location, match, std::regex(R"(http://127\.0\.0\.1:50123/\?code=([A-Za-z0-9_-]{43}))"))) {
        // The ASSERT macros can't be used in a function that returns a value. The failure is
        // recorded and the caller goes on with an empty code.
        ADD_FAILURE() << "Location: " << location;
        return {};
    }
    return match[1];
}

// Only builds the request; nothing is sent until it is passed to call or ok, so a test can send
// the same exchange twice.
HttpCall exchange_call(const std::string& code, const std::string& proof, const std::string& device = "device-1") {
    return post("/api/app/exchange", {{"code", code}, {"verifier", proof}, {"deviceToken", device}});
}

// Checks the status and that the body is a JSON object whose "error" is a non-empty string. The
// caller's text names the case in the output, which matters where many cases share one loop.
void expect_json_error(const testing::HttpReply& reply, unsigned status, const std::string& what) {
    EXPECT_EQ(reply.status, status) << what;
    const auto body = reply.json();
    // The order of the conditions matters: the body may be absent, and at() throws for a missing
    // member, so each condition guards the next.
    EXPECT_TRUE(body && body->contains("error") && body->at("error").is_string() && !body->at("error").get_string().empty())
        << what << ": " << reply.body;
}

TEST(SignIn, ExchangeNeedsTheRightVerifierAndUsesEachCodeOnce) {
    RunningService service(approving());

    const std::string refused_code = sign_in_code(service);
    // The wrong verifier comes first on purpose. The right one sent afterwards is refused as well,
    // which shows that a failed attempt spends the code.
    expect_json_error(service.call(exchange_call(refused_code, other_verifier)), 400, "wrong verifier");
    expect_json_error(service.call(exchange_call(refused_code, verifier)), 400, "a refused code stays used");

    // A fresh sign-in is needed here, since the first code is spent.
    const std::string code = sign_in_code(service);
    const auto answer = service.ok(exchange_call(code, verifier));
    ASSERT_TRUE(answer.contains("session") && answer.at("session").is_string());
    EXPECT_GE(answer.at("session").get_string().size(), 32u);
    EXPECT_EQ(answer.at("member"), true);
    EXPECT_TRUE(answer.at("reason").is_null());
    EXPECT_TRUE(std::regex_match(std::string(answer.at("discordName").get_string()), std::regex("Player [0-9]+")));
    EXPECT_EQ(answer.at("plan"), (boost::json::object{{"id", "free"}, {"name", "Free"}}));
    EXPECT_EQ(answer.at("rank"), "free");
    EXPECT_TRUE(answer.at("graceUntil").is_null());
    EXPECT_TRUE(answer.at("serverNow").is_int64());
    EXPECT_FALSE(answer.contains("linkError"));

    expect_json_error(service.call(exchange_call(code, verifier)), 400, "reused code");
    // One letter and 42 more make 43 characters, the length of a real code, so the only thing
    // wrong with it is that it was not handed out.
    expect_json_error(service.call(exchange_call("A" + std::string(42, 'b'), verifier)), 400, "unknown code");

    const auto sessions = service.ok(get("/dev/sessions")).at("sessions").as_array();
    // Five exchanges were sent and four of them refused; only the accepted one may have left a
    // session.
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].at("session"), answer.at("session"));
    EXPECT_EQ(sessions[0].at("deviceToken"), "device-1");
}

TEST(SignIn, StatusFollowsTheAdminAndEndsWithSignOut) {
    ManualClock clock;
    // The service takes its time from the test's clock, so serverNow can be compared for equality
    // below instead of within a margin.
    RunningService service(approving(clock.options()));
    const std::string session(service.ok(exchange_call(sign_in_code(service), verifier)).at("session").get_string());

    const auto status = service.ok(get("/api/app/status", session));
    EXPECT_EQ(status.at("member"), true);
    EXPECT_TRUE(status.at("reason").is_null());
    EXPECT_EQ(status.at("serverNow"), clock.now->load());
    // Config is asked for without a session. Comparing the whole object also shows that it holds
    // nothing besides these two members.
    EXPECT_EQ(service.ok(get("/api/app/config")),
              (boost::json::object{{"graceUntil", nullptr}, {"serverNow", clock.now->load()}}));

    // Membership is set for one session, while the grace time is set for the service as a whole
    // and so appears in both status and config below.
    service.ok(post("/dev/sessions/membership", {{"session", session}, {"member", false}, {"reason", "not_in_server"}}));
    service.ok(post("/dev/grace", {{"graceUntil", 1'800'000'000'000}}));
    const auto changed = service.ok(get("/api/app/status", session));
    EXPECT_EQ(changed.at("member"), false);
    EXPECT_EQ(changed.at("reason"), "not_in_server");
    EXPECT_EQ(changed.at("graceUntil"), 1'800'000'000'000);
    EXPECT_EQ(service.ok(get("/api/app/config")).at("graceUntil"), 1'800'000'000'000);

    EXPECT_EQ(service.ok(post("/api/app/signout", {}, session)), boost::json::object{});
    // The same session was accepted a few lines above, so the 401 is the effect of the sign-out.
    expect_json_error(service.call(get("/api/app/status", session)), 401, "status after sign-out");
    expect_json_error(service.call(get("/api/app/status")), 401, "status without a session");
    expect_json_error(service.call(get("/api/app/status", "made-up")), 401, "status of an unknown session");
}

TEST(SignIn, AdminSwitchesDenyConsentAndCarryOneLinkError) {
    RunningService service(approving());
    service.ok(post("/dev/sign-in", {{"deny", true}}));
    // A port other than the default shows that the refusal goes back to the port of this request.
    const auto denied = service.call(get(start_target("4242")));
    EXPECT_EQ(denied.status, 302u);
    EXPECT_EQ(denied.header("location"), "http://127.0.0.1:4242/?error=access_denied");

    // Denial has to be switched off again, or sign_in_code would find an error in the redirect
    // instead of a code.
    service.ok(post("/dev/sign-in", {{"deny", false}, {"linkError", "Already linked to another account."}}));
    // The waiting link error goes out with the first exchange that succeeds and is used up by it,
    // so the next sign-in has none.
    EXPECT_EQ(service.ok(exchange_call(sign_in_code(service), verifier)).at("linkError"), "Already linked to another account.");
    EXPECT_FALSE(service.ok(exchange_call(sign_in_code(service), verifier)).contains("linkError")) << "sent once only";

    const std::string session(service.ok(exchange_call(sign_in_code(service), verifier)).at("session").get_string());
    service.ok(post("/dev/sessions/revoke", {{"session", session}}));
    expect_json_error(service.call(get("/api/app/status", session)), 401, "revoked session");
}

// Without auto-approval a person answers on the consent page; the browser
// goes back to the app's listener with a code or with the refusal.
TEST(SignIn, WithoutAutoApprovalThePersonAllowsOrDenies) {
    RunningService service;
    const auto page = service.call(get(start_target("4242")));
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("Sign in to Lumenrift"), std::string::npos);
    for (const std::string action : {"/sign-in/allow", "/sign-in/deny"})
        EXPECT_NE(page.body.find("action=\"" + action + "\""), std::string::npos) << action;
    // The page hands the challenge and the port of the start request on as form fields; the forms
    // posted below send the same two.
    EXPECT_NE(page.body.find("name=\"challenge\" value=\"" + std::string(challenge) + "\""), std::string::npos);
    EXPECT_NE(page.body.find("name=\"port\" value=\"4242\""), std::string::npos);

    const std::string form = "challenge=" + std::string(challenge) + "&port=4242";
    const auto allowed = service.call(form_post("/sign-in/allow", form));
    // After a posted form the answer is 303, which makes the browser fetch the listener's address
    // with GET; the start, itself a GET, is answered with 302.
    EXPECT_EQ(allowed.status, 303u);
    std::smatch match;
    const std::string location = allowed.header("location");
    ASSERT_TRUE(std::regex_match(location, match, std::regex(R"(http://127\.0\.0\.1:4242/\?code=([A-Za-z0-9_-]{43}))")))
        << location;
    // The verifier is accepted only if the challenge from the form was stored with the code.
    EXPECT_TRUE(service.ok(exchange_call(match[1], verifier)).contains("session"));

    const auto denied = service.call(form_post("/sign-in/deny", form));
    EXPECT_EQ(denied.status, 303u);
    EXPECT_EQ(denied.header("location"), "http://127.0.0.1:4242/?error=access_denied");

    // The admin switch refuses even what the person allows.
    service.ok(post("/dev/sign-in", {{"deny", true}}));
    EXPECT_EQ(service.call(form_post("/sign-in/allow", form)).header("location"),
              "http://127.0.0.1:4242/?error=access_denied");
    // Three forms were posted, but only the first led to a session; the two refusals left none.
    EXPECT_EQ(service.ok(get("/dev/sessions")).at("sessions").as_array().size(), 1u);
}

TEST(SignIn, ConsentFormsThatThePageCouldNotHaveMadeAreRefused) {
    RunningService service;
    const std::string good_challenge = "challenge=" + std::string(challenge);
    const std::pair<const char*, std::string> forms[] = {
        {"no port", good_challenge},
        {"port 0", good_challenge + "&port=0"},
        {"a port with a path", good_challenge + "&port=4242%2Fevil"},
        {"a port with a host", good_challenge + "&port=4242%40example.com"},
        {"a short challenge", "challenge=abc&port=4242"},
        {"no challenge", "port=4242"},
    };
    for (const auto& [what, form] : forms) {
        for (const std::string action : {"/sign-in/allow", "/sign-in/deny"}) {
            const auto reply = service.call(form_post(action, form));
            EXPECT_EQ(reply.status, 400u) << what << " " << action;
            // A refused form must not send the browser anywhere, not even back to the listener
            // with an error.
            EXPECT_EQ(reply.header("location"), "") << what << " " << action;
        }
    }
}

TEST(SignIn, CodesExpireAfterTenMinutes) {
    ManualClock clock;
    RunningService service(approving(clock.options()));
    const std::string code = sign_in_code(service);
    // This is 600,000 ms, exactly the ten minutes, so a code is refused from the moment it reaches
    // that age and not only after it.
    clock.advance_ms(10 * 60 * 1000);
    expect_json_error(service.call(exchange_call(code, verifier)), 400, "expired code");
}

TEST(SignIn, BadStartsAndExchangesAreRefused) {
    RunningService service(approving());
    // Most rows expect 400, so the status has a default and only a row that differs names its own.
    struct Case {
        const char* what;
        HttpCall call;
        unsigned status = 400;
    };
    // The good challenge has 43 characters. Dropping the first leaves 42 and adding one gives 44,
    // while putting "+" in place of the first keeps 43, so that row fails by alphabet alone. Ports
    // 0 and 65536 lie just outside the range 1 to 65535.
    const Case cases[] = {
        {"no app=1", get("/api/auth/discord/start?challenge=" + std::string(challenge) + "&port=5000")},
        {"challenge of 42 characters", get(start_target("5000", std::string(challenge).substr(1)))},
        {"challenge of 44 characters", get(start_target("5000", std::string(challenge) + "A"))},
        {"challenge outside the alphabet", get(start_target("5000", "+" + std::string(challenge).substr(1)))},
        {"port 0", get(start_target("0"))},
        {"port 65536", get(start_target("65536"))},
        {"port not a number", get(start_target("80a"))},
        {"no port", get("/api/auth/discord/start?app=1&challenge=" + std::string(challenge))},
        {"exchange without verifier", post("/api/app/exchange", {{"code", "x"}, {"deviceToken", "d"}})},
        {"exchange without device token", post("/api/app/exchange", {{"code", "x"}, {"verifier", verifier}})},
        {"grace of the wrong type", post("/dev/grace", {{"graceUntil", "soon"}})},
        {"membership of an unknown session", post("/dev/sessions/membership", {{"session", "x"}, {"member", true}}), 404},
    };
    for (const auto& c : cases) {
        expect_json_error(service.call(c.call), c.status, c.what);
    }
}

}  // namespace
}  // namespace lumenrift::devstack

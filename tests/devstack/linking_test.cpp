/*
 * Runs the linking of an agent over HTTP, with a new service in each test. Starting a claim gives
 * a code, with which the link is approved or denied, and a secret, with which the agent polls
 * until it gets a key; that key then opens sync and report. The first test follows this path in
 * order, as the steps need values from earlier replies. The others cover denial, automatic
 * approval, expiry and refused requests. The /dev endpoints let a test decide links, set tunnels
 * and look at what was reported.
 */
#include "service_fixture.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace lumenrift::devstack {
namespace {

using testing::get;
using testing::HttpCall;
using testing::form_post;
using testing::post;

const boost::json::object start_body{{"platform", "windows"}, {"version", "2.0.0"}};

// A missing or non-string value becomes a visible marker instead of an exception, so the
// comparison that uses it fails with a readable text.
std::string text(const boost::json::object& object, const char* key) {
    const auto* value = object.if_contains(key);
    return value != nullptr && value->is_string() ? std::string(value->get_string()) : std::string("<absent>");
}

// The revision is left empty here; a newly linked agent gets revision 1 in answer.
std::string sync_target() { return "/api/agent/sync?revision=&version=2.0.0"; }

TEST(Linking, StartApprovePollSyncReportRevoke) {
    RunningService service;
    const auto started = service.ok(post("/api/agent/claim/start", start_body));
    const std::string code = text(started, "code");
    const std::string secret = text(started, "secret");
    // The class leaves out 0, 1, I, L and O, which are easily misread when a code is copied by
    // hand.
    EXPECT_TRUE(std::regex_match(code, std::regex("[2-9A-HJKMNP-Z]{4}-[2-9A-HJKMNP-Z]{4}"))) << code;
    EXPECT_TRUE(std::regex_match(secret, std::regex("[A-Za-z0-9_-]{32}"))) << secret;
    EXPECT_EQ(started.at("expiresIn"), 600);
    const std::string base = "http://127.0.0.1:" + std::to_string(service.port);
    // This has to stop the test on failure, because the next step cuts the base off the front of
    // the URL to get the request target.
    ASSERT_EQ(text(started, "url"), base + "/link?code=" + code);

    const auto page = service.call(get(text(started, "url").substr(base.size())));
    EXPECT_EQ(page.status, 200u);
    EXPECT_NE(page.body.find(code), std::string::npos);
    EXPECT_NE(page.body.find("action=\"/link/approve\""), std::string::npos);
    EXPECT_NE(page.body.find("action=\"/link/deny\""), std::string::npos);

    // The same call is sent again further on, and its answer follows the state of the link:
    // pending now, approved with a key later.
    const auto poll = post("/api/agent/claim/poll", {{"secret", secret}});
    EXPECT_EQ(service.ok(poll), (boost::json::object{{"status", "pending"}}));

    EXPECT_EQ(service.ok(post("/dev/links/approve", {{"code", code}})).at("status"), "approved");
    const auto approved = service.ok(poll);
    EXPECT_EQ(text(approved, "status"), "approved");
    const std::string key = text(approved, "key");
    // A missing key would come back as the 8 characters of "<absent>" and end the test here,
    // before the calls that depend on it.
    ASSERT_GE(key.size(), 32u);
    EXPECT_EQ(text(service.ok(poll), "key"), key) << "a later poll keeps the same key";

    EXPECT_EQ(service.ok(get(sync_target(), key)), (boost::json::object{{"revision", "1"}, {"tunnels", boost::json::array{}}}));

    // The second tunnel is disabled and blocked, to show that sync passes such an entry on with
    // all its fields instead of dropping it.
    const auto tunnels = boost::json::parse(
        R"([{"id":7,"name":"Survival","type":"minecraft-java","localIp":"127.0.0.1","localPort":25565,"region":"eu","enabled":true},
            {"id":8,"name":"Off","type":"tcp","localIp":"127.0.0.1","localPort":7777,"region":"auto","enabled":false,"blocked":"Abuse"}])");
    // Setting the tunnels moves the revision from 1 to 2, so the sync below, which still names
    // revision 1, gets the new list.
    EXPECT_EQ(service.ok(post("/dev/agents/tunnels", {{"key", key}, {"tunnels", tunnels}})).at("revision"), "2");
    const auto synced = service.ok(get("/api/agent/sync?revision=1&version=2.0.0", key));
    EXPECT_EQ(synced.at("revision"), "2");
    EXPECT_EQ(synced.at("tunnels"), tunnels);

    const auto report = boost::json::parse(
        R"({"version":"2.0.0","tunnels":[{"id":7,"state":"online","address":"127.0.0.1:40001","lines":["Online at 127.0.0.1:40001"]}]})");
    EXPECT_EQ(service.ok(post("/api/agent/report", report.as_object(), key)), boost::json::object{});
    // The report must come back exactly as it was posted, as the only one in the list.
    EXPECT_EQ(service.ok(get("/dev/agents/reports?key=" + key)).at("reports"), boost::json::array{report});

    const auto agents = service.ok(get("/dev/agents")).at("agents").as_array();
    // The link was polled twice after its approval, yet it made only one agent.
    ASSERT_EQ(agents.size(), 1u);
    EXPECT_EQ(agents[0], (boost::json::object{{"key", key}, {"revision", "2"}, {"revoked", false}, {"tunnels", tunnels}}));

    EXPECT_EQ(service.ok(post("/dev/agents/revoke", {{"key", key}})), boost::json::object{});
    // Both kinds of call were accepted with this key before, so the 401 comes from the removal and
    // not from a malformed request.
    for (const auto& call : {get(sync_target(), key), post("/api/agent/report", report.as_object(), key)}) {
        const auto refused = service.call(call);
        EXPECT_EQ(refused.status, 401u) << call.target;
        EXPECT_EQ(refused.json(), (boost::json::object{{"error", "This agent was removed."}})) << call.target;
    }
}

TEST(Linking, ThePageDecidesThroughItsForms) {
    RunningService service;
    for (const bool approve : {true, false}) {
        const auto started = service.ok(post("/api/agent/claim/start", start_body));
        const std::string code = text(started, "code");
        // The code travels as a form field, the way a browser submits the page's buttons, and not
        // as JSON.
        const auto decided = service.call(form_post(approve ? "/link/approve" : "/link/deny", "code=" + code));
        EXPECT_EQ(decided.status, 200u);
        EXPECT_NE(decided.body.find(approve ? "Approved" : "Denied"), std::string::npos) << decided.body;

        const auto polled = service.ok(post("/api/agent/claim/poll", {{"secret", text(started, "secret")}}));
        EXPECT_EQ(text(polled, "status"), approve ? "approved" : "denied");
        // A denied link must not have the key field at all.
        EXPECT_EQ(polled.contains("key"), approve);

        const auto page = service.call(get("/link?code=" + code));
        EXPECT_EQ(page.body.find("action=\"/link/approve\""), std::string::npos) << "a decided link offers no buttons";
        // Tries the opposite of the decision just made: deny after an approval, approve after a
        // denial.
        const auto changed = service.call(post(approve ? "/dev/links/deny" : "/dev/links/approve", {{"code", code}}));
        EXPECT_EQ(changed.status, 400u) << "a decision is final";
        EXPECT_TRUE(changed.json() && changed.json()->contains("error"));
    }
}

TEST(Linking, AutoApproveLinksAtTheFirstPoll) {
    // The leading true turns on automatic approval; no approve call is made between the start and
    // the poll.
    RunningService service(ServiceOptions{true, {}});
    const auto started = service.ok(post("/api/agent/claim/start", start_body));
    const auto polled = service.ok(post("/api/agent/claim/poll", {{"secret", text(started, "secret")}}));
    EXPECT_EQ(text(polled, "status"), "approved");
    EXPECT_EQ(service.ok(get(sync_target(), text(polled, "key"))).at("revision"), "1");
}

TEST(Linking, APendingLinkExpiresAfterTenMinutes) {
    // The service takes its time from this clock, so ten minutes pass without waiting and the
    // limit can be met to the millisecond.
    ManualClock clock;
    RunningService service(clock.options());
    const auto started = service.ok(post("/api/agent/claim/start", start_body));
    const auto poll = post("/api/agent/claim/poll", {{"secret", text(started, "secret")}});

    // The lifetime of 600 seconds is 600,000 ms. At 599,999 the link is still pending, and one
    // millisecond more expires it, so the limit itself already counts as too late.
    clock.advance_ms(599'999);
    EXPECT_EQ(text(service.ok(poll), "status"), "pending");
    clock.advance_ms(1);
    EXPECT_EQ(text(service.ok(poll), "status"), "expired");
    // The code is still known, so the refusal is 400 and not the 404 of an unknown code. The poll
    // after it shows that the attempt did not revive the link.
    EXPECT_EQ(service.call(post("/dev/links/approve", {{"code", text(started, "code")}})).status, 400u);
    EXPECT_EQ(text(service.ok(poll), "status"), "expired");
}

TEST(Linking, BadRequestsAreRefusedWithJsonErrors) {
    RunningService service;
    // The helper builds its body from a JSON object, so a body of another shape has to be put in
    // afterwards.
    HttpCall not_json = post("/api/agent/claim/poll", {});
    not_json.body = "secret=x";
    HttpCall array_body = post("/api/agent/claim/start", {});
    array_body.body = R"(["windows"])";
    // The rows with a bad body need an agent that is really linked; with an unknown key they would
    // be refused for the key instead.
    const auto started = service.ok(post("/api/agent/claim/start", start_body));
    service.ok(post("/dev/links/approve", {{"code", text(started, "code")}}));
    const std::string key = text(service.ok(post("/api/agent/claim/poll", {{"secret", text(started, "secret")}})), "key");

    struct Case {
        const char* what;
        HttpCall call;
        unsigned status;
    };
    // A body that cannot be used gets 400, an agent call without a known key gets 401, and a /dev
    // call or poll that names an unknown code, key or secret gets 404.
    const Case cases[] = {
        {"unknown secret", post("/api/agent/claim/poll", {{"secret", "nope"}}), 404},
        {"poll body not JSON", not_json, 400},
        {"poll without secret", post("/api/agent/claim/poll", {{"secret", 5}}), 400},
        {"start body not an object", array_body, 400},
        {"sync without key", get(sync_target()), 401},
        {"sync with an unknown key", get(sync_target(), "unknown-key"), 401},
        {"report without tunnels", post("/api/agent/report", {{"version", "2.0.0"}}, key), 400},
        {"approve an unknown code", post("/dev/links/approve", {{"code", "AAAA-AAAA"}}), 404},
        {"tunnels for an unknown key", post("/dev/agents/tunnels", {{"key", "x"}, {"tunnels", boost::json::array{}}}), 404},
        {"tunnels not an array", post("/dev/agents/tunnels", {{"key", key}, {"tunnels", "none"}}), 400},
        {"reports of an unknown key", get("/dev/agents/reports?key=x"), 404},
        {"revoke an unknown key", post("/dev/agents/revoke", {{"key", "x"}}), 404},
    };
    for (const auto& c : cases) {
        const auto reply = service.call(c.call);
        EXPECT_EQ(reply.status, c.status) << c.what;
        const auto body = reply.json();
        EXPECT_TRUE(body && body->contains("error") && body->at("error").is_string()) << c.what << ": " << reply.body;
    }
    // The table only asks for some error text; this repeats its first row to pin the exact
    // wording.
    const auto unknown = service.call(post("/api/agent/claim/poll", {{"secret", "nope"}}));
    EXPECT_EQ(unknown.json(), (boost::json::object{{"error", "Unknown link."}}));
}

}  // namespace
}  // namespace lumenrift::devstack

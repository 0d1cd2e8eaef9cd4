/*
 * Runs the status check and the region timing against scripted HTTP servers that live inside each
 * test, so outcomes from a 2xx to plain silence are produced on the spot. A test scripts its
 * servers, turns them into URLs and passes those with short_limit to the calls under test. Results
 * are judged from two sides: by what the call returns, and by what the servers recorded in
 * requests() or connections(). Those counts show whether a URL was skipped, tried once or sampled
 * several times.
 */
#include "regions/status_probe.hpp"
#include "status_addresses.hpp"
#include "support/scripted_http_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lumenrift::regions {
namespace {

using testing::ScriptedHttpServer;

// The target has to be constructed first, since its URL goes into the header here. The header text
// brings its own CRLF.
std::string redirect_to(const ScriptedHttpServer& target) {
    return ScriptedHttpServer::reply_with(302, "", "location: " + status_url(target) + "\r\n");
}

TEST(RegionStatus, SuccessIsAFinal2xxWithTheWholeBody) {
    ScriptedHttpServer ok(ScriptedHttpServer::reply_with(200, R"({"status":"ok"})"));
    ScriptedHttpServer no_content(ScriptedHttpServer::reply_with(204, ""));
    ScriptedHttpServer not_found(ScriptedHttpServer::reply_with(404, "missing"));
    ScriptedHttpServer down(ScriptedHttpServer::reply_with(503, "down"));
    ScriptedHttpServer moved_to_ok(redirect_to(ok));
    // The 302 itself must not decide the outcome: the row for this server expects the failure text
    // to name 503, the status at the end of the redirect.
    ScriptedHttpServer moved_to_down(redirect_to(down));
    // Promises 100 bytes and delivers 5, so judging by the status line alone would count this as
    // success.
    ScriptedHttpServer cut_short("HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\nshort");
    // With no reply scripted, a call to this server can end only through short_limit.
    ScriptedHttpServer silent(std::nullopt);
    struct Case {
        std::string what;
        std::string url;
        bool expected;
        std::string why;  // a part of the failure's text
    };
    const Case cases[] = {
        {"200", status_url(ok), true, ""},
        {"204", status_url(no_content), true, ""},
        {"404", status_url(not_found), false, " answered 404."},
        {"503", status_url(down), false, " answered 503."},
        {"redirect to 200", status_url(moved_to_ok), true, ""},
        {"redirect to 503", status_url(moved_to_down), false, " answered 503."},
        {"body cut short", status_url(cut_short), false, "its answer broke off"},
        {"refused", refused_url(), false, "failed"},
        {"never answers", status_url(silent), false, "failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_ok(c.url, short_limit), c.expected) << c.what;
        const auto checked = check_status(c.url, short_limit);
        EXPECT_EQ(checked.ok(), c.expected) << c.what;
        // Only a failure has text to compare. Matching a part of it keeps the server's URL, which
        // comes before the status in that text, out of the table.
        if (!checked) {
            EXPECT_NE(checked.error().find(c.why), std::string::npos) << c.what << ": " << checked.error();
        }
    }
}

TEST(RegionStatus, AsksForAFreshAnswerWithAPlainGet) {
    ScriptedHttpServer server(ScriptedHttpServer::reply_with(200, "ok"));
    ASSERT_TRUE(status_ok(status_url(server), short_limit));
    const auto requests = server.requests();
    // Has to be an ASSERT: the lines below read requests[0], which does not exist in an empty
    // list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("GET /api/status HTTP/1.1\r\n")) << requests[0];
    EXPECT_NE(requests[0].find("\r\nCache-Control: no-store\r\n"), std::string::npos) << requests[0];
    // The first letter is left out so that both spellings, "Authorization" and "authorization",
    // would be found.
    EXPECT_EQ(requests[0].find("uthorization"), std::string::npos) << requests[0];
}

TEST(RegionProbe, MeasuresOnlyTheFirstUrlThatAnswers) {
    ScriptedHttpServer not_found(ScriptedHttpServer::reply_with(404, ""));
    ScriptedHttpServer answering(ScriptedHttpServer::reply_with(200, "ok"));
    ScriptedHttpServer after(ScriptedHttpServer::reply_with(200, "ok"));

    const auto time = measure_region({refused_url(), status_url(not_found), status_url(answering), status_url(after)},
                                     short_limit);
    EXPECT_TRUE(time.has_value());
    EXPECT_EQ(not_found.requests().size(), 1u) << "a failed URL is not retried";
    EXPECT_EQ(answering.requests().size(), 3u) << "three samples on the URL that answers";
    EXPECT_TRUE(after.requests().empty()) << "URLs after the one that answers are left alone";
}

// One good sample settles which URL is measured. A later failure neither discards the time nor
// moves the probe on to the next URL.
TEST(RegionProbe, AFailedRepeatKeepsTheSamplesTaken) {
    // 200 once, then silence: the second call times out and ends the probe.
    ScriptedHttpServer once(ScriptedHttpServer::ThenSilent{{ScriptedHttpServer::reply_with(200, "ok")}});
    ScriptedHttpServer next(ScriptedHttpServer::reply_with(200, "ok"));

    const auto time = measure_region({once.base_url() + "/api/status", status_url(next)}, short_limit);
    EXPECT_TRUE(time.has_value()) << "the first sample stands";
    EXPECT_EQ(once.connections(), 2) << "no third call after a failed repeat";
    EXPECT_TRUE(next.requests().empty()) << "the region was measured on the first URL";
}

TEST(RegionProbe, NoTimeWhenNoUrlAnswers) {
    ScriptedHttpServer not_found(ScriptedHttpServer::reply_with(404, ""));
    ScriptedHttpServer silent(std::nullopt);
    EXPECT_FALSE(measure_region({refused_url(), status_url(not_found), status_url(silent)}, short_limit));
    EXPECT_FALSE(measure_region({}, short_limit));
    // The reason given is the last URL's.
    const auto time = time_region({status_url(silent), status_url(not_found)}, short_limit);
    EXPECT_FALSE(time.milliseconds);
    EXPECT_EQ(time.failure, status_url(not_found) + " answered 404.");
    // With an empty list there is no last URL to quote, yet a reason must still be given.
    EXPECT_FALSE(time_region({}, short_limit).failure.empty());
}

}  // namespace
}  // namespace lumenrift::regions
